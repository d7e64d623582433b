// Multi-exposure HDR on three 4000 x 2000 exposures of a two-lens frame, beside OpenCV's
// median-threshold-bitmap alignment and Mertens exposure fusion and Debian's enfuse, on the
// same bracket and thread count. Each result's mean absolute difference from the median
// exposure is reported as the counter "mad".
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdlib>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "HDR/hdr.h"
#include "HDR/hdr_common.h"
#include "HDR/test/synthetic_bracket.h"
#include "vlm_test/test_support.h"

namespace {

constexpr int kThreads = 4;

struct Fixture {
  hdr_test::DualBracket bracket;
  Fixture() {
    cv::setNumThreads(kThreads);
    // The text has to be kept equal to kThreads by hand; the last argument replaces a value
    // already in the environment.
    setenv("OMP_NUM_THREADS", "4", 1);  // enfuse's workers
    bracket = hdr_test::MakeDualBracket(2000, 2.0);
  }
  // Copying a cv::Mat shares its pixels, so each image is cloned; a method that works in place
  // then leaves the shared bracket unchanged for the next benchmark.
  std::vector<cv::Mat> Copy() const {
    std::vector<cv::Mat> out;
    for (const cv::Mat& m : bracket.images) out.push_back(m.clone());
    return out;
  }
  const cv::Mat& Median() const { return bracket.images[1]; }
};

// The statics are built in this order on the first call, so the thread limit is in force while the
// bracket is made and stays until the program ends. Benchmarks call this before their timing loop,
// which keeps the building out of the measured time.
const Fixture& Shared() {
  static tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kThreads);
  static const Fixture f;
  return f;
}

double Mad(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat a8, b8;
  a.convertTo(a8, CV_8UC3);
  b.convertTo(b8, CV_8UC3);
  // total() counts pixels, so the sum over the channels is divided by three times that:
  // differences adding up to 12 over 2 pixels give 12 / 6 = 2.
  return cv::norm(a8, b8, cv::NORM_L1) / static_cast<double>(a8.total() * 3);
}

void BM_Align_Ours(benchmark::State& state) {
  const Fixture& f = Shared();
  // Declared outside the loop because the alignment works on these images in place and the last
  // iteration's result is needed for "mad".
  std::vector<cv::Mat> images;
  for (auto _ : state) {
    state.PauseTiming();
    images = f.Copy();
    lumo::HDR hdr(lumo::HDR::METHOD_MBB);
    state.ResumeTiming();
    hdr.globalAlignment(images, f.bracket.offset);
    // hdr ends with the iteration, so its shift has to be read here; the counter keeps the last
    // one.
    state.counters["maxShift"] = hdr.maxShift;
  }
  state.counters["mad"] = Mad(images[0], f.Median());
}

void BM_Align_MTB(benchmark::State& state) {
  const Fixture& f = Shared();
  // AlignMTB writes to a separate vector, so one copy of the bracket serves the whole loop.
  std::vector<cv::Mat> images = f.Copy(), aligned;
  cv::Ptr<cv::AlignMTB> mtb = cv::createAlignMTB();
  for (auto _ : state) {
    mtb->process(images, aligned);
    benchmark::DoNotOptimize(aligned.data());
  }
  state.counters["mad"] = Mad(aligned[0], f.Median());
}

// The multi-band engine as the facade sets it up, with its motion removal; and without it.
void BM_Fusion_MBB(benchmark::State& state) {
  const Fixture& f = Shared();
  cv::Mat out;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<cv::Mat> images = f.Copy();
    lumo::MBB_HDR mbb;
    mbb.toneMappingMethod = 1;
    mbb.removeMotion = state.range(0) != 0;
    state.ResumeTiming();
    mbb.run(images, out);
  }
  state.counters["mad"] = Mad(out, f.Median());
}

// The weights and the blend at the working size (HDRFusion3 without its full-size step is
// this minus BM_FullSizeFusion).
void BM_HDRFusion3(benchmark::State& state) {
  const Fixture& f = Shared();
  lumo::MBB_HDR mbb;
  mbb.toneMappingMethod = 1;
  mbb.images = f.Copy();
  cv::Mat out;
  for (auto _ : state) mbb.HDRFusion3(out);
}

void BM_FullSizeFusion(benchmark::State& state) {
  const Fixture& f = Shared();
  lumo::MBB_HDR mbb;
  mbb.toneMappingMethod = 1;
  mbb.images = f.Copy();
  cv::Mat out;
  // One untimed run leaves in mbb the weights that the timed call indexes, so it has to come
  // before the loop.
  mbb.HDRFusion3(out);
  for (auto _ : state) {
    lumo::hdr_common::weightedFusion3(mbb.images[0], mbb.images[1], mbb.images[2], mbb.weights[0],
                                      mbb.weights[1], mbb.weights[2], mbb.lumaScale,
                                      mbb.lumaOffset, out);
  }
}

void BM_Fusion_MLP(benchmark::State& state) {
  const Fixture& f = Shared();
  cv::Mat out;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<cv::Mat> images = f.Copy();
    lumo::MLP_HDR mlp;
    state.ResumeTiming();
    mlp.run(images, out);
  }
  state.counters["mad"] = Mad(out, f.Median());
}

void BM_Fusion_Mertens(benchmark::State& state) {
  const Fixture& f = Shared();
  std::vector<cv::Mat> images = f.Copy();
  cv::Ptr<cv::MergeMertens> mertens = cv::createMergeMertens();
  cv::Mat out;
  for (auto _ : state) mertens->process(images, out);
  cv::Mat out8;
  // Mertens returns floats of roughly 0 to 1; without the factor of 255 the conversion in Mad
  // would round nearly all of them to 0 or 1.
  out.convertTo(out8, CV_8UC3, 255.0);
  state.counters["mad"] = Mad(out8, f.Median());
}

// enfuse from TIFF files to a TIFF file; file reading and writing are part of its time.
void BM_Fusion_Enfuse(benchmark::State& state) {
  const Fixture& f = Shared();
  vlm_test::TempDir dir("hdr_bench");
  std::vector<std::string> argv = {"/usr/bin/enfuse", "-o", dir / "out.tif"};
  for (int k = 0; k < 3; ++k) {
    const std::string name = dir / ("e" + std::to_string(k) + ".tif");
    cv::imwrite(name, f.bracket.images[k]);
    argv.push_back(name);
  }
  // A trial start tells a missing program, which skips the benchmark, from a failure on the images
  // inside the loop.
  if (vlm_test::RunProgram({"/usr/bin/enfuse", "--version"}) != 0) {
    state.SkipWithError("enfuse is not installed");
    return;
  }
  for (auto _ : state) {
    if (vlm_test::RunProgram(argv) != 0) {
      state.SkipWithError("enfuse failed");
      return;
    }
  }
  // Each run writes to the same output name, so this reads the last result; imread without flags
  // gives the 8-bit BGR layout that Mad compares.
  state.counters["mad"] = Mad(cv::imread(dir / "out.tif"), f.Median());
}

}  // namespace

// Real time is used because the work is spread over worker threads, while the library's CPU time
// by default covers the main thread alone.
BENCHMARK(BM_Align_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Align_MTB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fusion_MBB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HDRFusion3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullSizeFusion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fusion_MLP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fusion_Mertens)->Unit(benchmark::kMillisecond)->UseRealTime();
// The count is fixed at 2 instead of being chosen by the library, which bounds the number of full
// enfuse runs.
BENCHMARK(BM_Fusion_Enfuse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
