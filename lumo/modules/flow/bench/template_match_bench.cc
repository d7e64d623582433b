// The many-template matcher against N separate cv::matchTemplate calls on the same search image
// (TM_CCOEFF_NORMED, as the block matcher uses it), and a whole-belt Match for scale.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "flow/DynamicStitcher/block_matcher.h"
#include "flow/DynamicStitcher/mytemplmatch.h"

namespace {

// The seed fixes the image, so two calls with the same size and seed return the same pixels and
// runs stay comparable; the blur ties neighbouring pixels together instead of leaving pure noise.
cv::Mat Texture(cv::Size size, uint64_t seed) {
  cv::Mat noise(size, CV_8UC1);
  cv::RNG rng(seed);
  // The upper bound of UNIFORM is exclusive, so 256 gives the full byte range 0..255.
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(3, 3), 0);
  return noise;
}

// Search image and template size of each case: a belt row (60 x 52 strip, 8 x 35 blocks) and a
// larger strip of 1080 x 180 with 60 x 60 templates.
struct Shape {
  cv::Size search, templ;
};
const Shape kShapes[] = {{{60, 52}, {8, 35}}, {{1080, 180}, {60, 60}}};

// The modulus is the number of valid offsets, which keeps the rectangles inside the search image.
// In the belt case there are 53 x offsets and 18 y offsets, so i = 8 gives x = 56 % 53 = 3 and y =
// 24 % 18 = 6.
std::vector<cv::Rect> Rects(const Shape& shape, int n) {
  std::vector<cv::Rect> rects;
  for (int i = 0; i < n; ++i) {
    rects.emplace_back(cv::Point((i * 7) % (shape.search.width - shape.templ.width + 1),
                                 (i * 3) % (shape.search.height - shape.templ.height + 1)),
                       shape.templ);
  }
  return rects;
}

void BM_Multi(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const int n = static_cast<int>(state.range(1));
  const bool planEveryCall = state.range(2) != 0;
  const cv::Mat search = Texture(shape.search, 1), source = Texture(shape.search, 2);
  const std::vector<cv::Rect> rects = Rects(shape, n);
  // Maps of the size the matcher writes, as the block matcher hands them over.
  std::vector<cv::Mat> results(rects.size());
  for (cv::Mat& map : results) {
    map.create(shape.search.height - shape.templ.height + 1,
               shape.search.width - shape.templ.width + 1, CV_32FC1);
  }
  vlm::myMatchTemplate matcher;
  // Set once before timing for both variants; with the third argument at 0 it is not set again
  // inside the loop.
  matcher.setRemalocDFTFlag(true);
  for (auto _ : state) {
    if (planEveryCall) matcher.setRemalocDFTFlag(true);
    matcher.run(search, source, results, rects, cv::TM_CCOEFF_NORMED);
    benchmark::DoNotOptimize(results[0].data);
  }
  // One item is one template, so the rates of different n can be compared directly.
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_OpenCvSeparate(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  const int n = static_cast<int>(state.range(1));
  const cv::Mat search = Texture(shape.search, 1), source = Texture(shape.search, 2);
  const std::vector<cv::Rect> rects = Rects(shape, n);
  std::vector<cv::Mat> results(rects.size());
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      cv::matchTemplate(search, source(rects[i]), results[i], cv::TM_CCOEFF_NORMED);
    }
    benchmark::DoNotOptimize(results[0].data);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// BM_Multi reads a third argument and BM_OpenCvSeparate reads two, hence the flag.
void Cases(benchmark::internal::Benchmark* b, bool withPlanFlag) {
  for (int shape : {0, 1}) {
    for (int n : {1, 2, 4, 8, 16}) {
      if (withPlanFlag) {
        b->Args({shape, n, 0});
        b->Args({shape, n, 1});
      } else {
        b->Args({shape, n});
      }
    }
  }
}

BENCHMARK(BM_Multi)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, true); })
    ->ArgNames({"shape", "n", "plan"});
BENCHMARK(BM_OpenCvSeparate)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, false); })
    ->ArgNames({"shape", "n"});

// All 60 rows of a default 60 x 1080 belt, 6 tasks.
void BM_BeltMatch(benchmark::State& state) {
  const cv::Mat img0 = Texture({60, 1080}, 3);
  cv::Mat img1;
  // Shifts the belt right by three columns: column c of img1 is column c - 3 of img0, and the
  // three new columns on the left are mirrored. The width stays 57 + 3 = 60.
  cv::copyMakeBorder(img0(cv::Rect(0, 0, 57, 1080)), img1, 0, 0, 3, 0, cv::BORDER_REFLECT);
  vlm::dynamic_stitcher::BlockMatcher matcher;
  matcher.Init(60, 1080, 60, 7, 100, 100, 0.1f, false, std::vector<cv::Rect>(60, {0, 0, 60, 18}),
               std::vector<cv::Rect>(60, {0, 0, 60, 18}));
  const std::vector<std::vector<float>> richness(60, std::vector<float>(8, 10.0f));
  for (auto _ : state) {
    // The three setup calls sit inside the timed loop, so their cost is part of the figure.
    matcher.ReMallocMatcheArray();
    matcher.SetStaticRowFlag(std::vector<bool>(60, false));
    matcher.SetTexRichness(richness);
    matcher.Match(img0, img1);
  }
  state.SetItemsProcessed(state.iterations() * 60);
}
// Wall-clock time also covers work done on other threads, which the CPU time of the main thread
// would miss.
BENCHMARK(BM_BeltMatch)->UseRealTime();

}  // namespace
