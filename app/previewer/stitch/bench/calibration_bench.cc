// Circle finding of six synthetic 3840 x 2880 lenses through the wrapper (one search per lens
// at once) beside the same six searches one after another; and the per-lens HDR merge of
// three exposures beside the enfuse command on the same files.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "multilens_stitcher/CircleFinder/CircleFinder.h"
#include "stitch/autostitcherwrapper.h"
#include "stitch/previewerex.h"
#include "stitch/stitch_param.h"
#include "vlm_test/test_support.h"

namespace {

constexpr int kLenses = 6;
constexpr int kW = 3840;
constexpr int kH = 2880;

// The fixed seed gives both circle benchmarks the same pictures. Centres and radii move by up to
// 20 pixels: with centre row 1420 and radius 1440 the disc reaches 20 rows past the top edge and
// is cut there.
std::vector<cv::Mat> Lenses() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> shift(-20, 20);
  std::vector<cv::Mat> images;
  for (int i = 0; i < kLenses; ++i) {
    cv::Mat image(kH, kW, CV_8UC3, cv::Scalar::all(0));
    cv::circle(image, cv::Point(kW / 2 + shift(rng), kH / 2 + shift(rng)), 1420 + shift(rng),
               cv::Scalar(190, 200, 180), cv::FILLED, cv::LINE_AA);
    images.push_back(image);
  }
  return images;
}

void BM_FindCircleWrapper(benchmark::State& state) {
  const std::vector<cv::Mat> images = Lenses();
  // The origin is made for kLenses, the same count as the wrapper below; addOrigin would ignore
  // one of another capacity.
  FisheyeImageOrigin origin(kLenses, 0);
  for (const cv::Mat& m : images) origin.addSource(m);
  for (auto _ : state) {
    // A new wrapper per iteration keeps the work constant: addOrigin appends, so a reused one
    // would search two pictures per lens in the second pass, three in the third.
    AutoStitcherWrapper wrapper(0, kLenses);
    wrapper.addOrigin(origin);
    wrapper.findCircle();
    benchmark::DoNotOptimize(wrapper.circles.data());
  }
}
// Wall time is what counts, since the searches run on several threads and the calling thread's CPU
// time would miss most of their work.
BENCHMARK(BM_FindCircleWrapper)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindCircleOneAfterAnother(benchmark::State& state) {
  const std::vector<cv::Mat> images = Lenses();
  for (auto _ : state) {
    for (int i = 0; i < kLenses; ++i) {
      vlm::stitcher_ostra::CircleFinder finder;
      // The same region, lens type and version as findCircle passes through the wrapper, so the
      // two benchmarks differ in how the searches are scheduled rather than in what is searched.
      finder.addROI(0, 0, 1, 1);
      finder.setRadius(kW, kH, 0, 0);
      finder.addImage(images[static_cast<size_t>(i)]);
      std::vector<float> x, y, r;
      finder.getResult(x, y, r);
      benchmark::DoNotOptimize(r.data());
    }
  }
}
BENCHMARK(BM_FindCircleOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Brackets {
  Brackets() {
    cv::Mat base(1440, 1920, CV_8UC3);
    std::mt19937 rng(3);
    cv::randu(base, 0, 255);
    cv::GaussianBlur(base, base, cv::Size(0, 0), 9);
    for (int e = 0; e < 3; ++e) {
      cv::Mat exposure;
      // The gains are 0.5, 1.1 and 1.7, each plus 10, and saturate at 255: a base value of 100
      // becomes 60, 120 and 180, while 200 becomes 110, 230 and 255.
      base.convertTo(exposure, CV_8UC3, 0.5 + 0.6 * e, 10);
      files.push_back(dir.File("e" + std::to_string(e) + ".jpg"));
      cv::imwrite(files.back(), exposure);
    }
  }
  // Member initialisers run before the constructor body, so the directory is there when the body
  // writes the exposures into it.
  vlm_test::TempDir dir{"h31_bench"};
  std::vector<std::string> files;
};

Brackets& SharedBrackets() {
  // Built on first use and then shared, so both merges read the same three files and making them
  // stays outside the timed loops.
  static Brackets brackets;
  return brackets;
}

void BM_HdrOriginOneLens(benchmark::State& state) {
  StitchParam p;
  p.input.type = 3;
  p.input.lensCount = 1;
  for (const std::string& f : SharedBrackets().files) {
    auto g = std::make_shared<SourceFileGroup>();
    // One group per exposure, each with a single file because there is a single lens.
    g->files = {f};
    p.input.fileGroups.push_back(g);
  }
  PreviewerEx driver;
  for (auto _ : state) {
    auto origin = driver.getHDROrigin(p);
    if (!origin || origin->getFrameAt(0).empty()) state.SkipWithError("merge failed");
  }
}
BENCHMARK(BM_HdrOriginOneLens)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnfuseCommand(benchmark::State& state) {
  const Brackets& b = SharedBrackets();
  const std::string out = b.dir.File("enfuse.tif");
  // Each iteration is a whole process: start-up, reading the three JPEG files, merging and writing
  // the TIFF.
  for (auto _ : state) {
    std::vector<std::string> args = {"/usr/bin/enfuse", "-o", out};
    args.insert(args.end(), b.files.begin(), b.files.end());
    if (vlm_test::RunProgram(args) != 0) state.SkipWithError("enfuse failed");
  }
}
BENCHMARK(BM_EnfuseCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
