// The HDR's blends and rebuild: MultiBlend (box-filter bands and pyramid) and
// MultiBlender2::PyramidBlend beside OpenCV's cv::detail::MultiBandBlender (5 bands) on the
// same three 1000 × 500 brackets and weights, and MLP::rebuild at an odd size (through the
// odd-size cosine transform) beside the next even size (through cv::dct). The argument is the
// thread count, the same for ours and the peer.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <vector>

#include "image_fusion/mlp.h"
#include "image_fusion/multi_blend.h"
#include "image_fusion/multi_blender2.h"

namespace {

struct Threads {
  explicit Threads(int n) : limit(tbb::global_control::max_allowed_parallelism, n) {
    cv::setNumThreads(n);
  }
  tbb::global_control limit;
};

// Three seeded brackets of one smooth scene (dark, middle, bright) and weight maps that favour
// mid-tones, box-blurred 5 × 5 and normalised to sum to one, as the HDR prepares them.
struct Brackets {
  Brackets() {
    cv::Mat scene(500, 1000, CV_32FC1);
    cv::RNG rng(17);
    rng.fill(scene, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(scene, scene, cv::Size(0, 0), 6);
    cv::normalize(scene, scene, 0.05, 1.0, cv::NORM_MINMAX);
    cv::Mat sum = cv::Mat::zeros(scene.size(), CV_32FC1);
    for (double exposure : {0.5, 1.0, 2.0}) {
      cv::Mat grey;
      scene.convertTo(grey, CV_8UC1, 255 * exposure);
      greys.push_back(grey);
      cv::Mat w;
      grey.convertTo(w, CV_32FC1, 1 / 255.0);
      w = 1.0 - cv::abs(w - 0.5) * 1.9;
      cv::blur(w, w, cv::Size(5, 5));
      weights.push_back(w);
      sum += w;
    }
    for (size_t i = 0; i < greys.size(); ++i) {
      weights[i] /= sum;
      cv::Mat colour, mask;
      cv::cvtColor(greys[i], colour, cv::COLOR_GRAY2BGR);  // the peer takes three channels only
      colour.convertTo(colour, CV_16SC3);
      weights[i].convertTo(mask, CV_8UC1, 255);
      colours.push_back(colour);
      masks.push_back(mask);
    }
  }
  std::vector<cv::Mat> greys, weights, colours, masks;
};

const Brackets& Data() {
  static const Brackets data;
  return data;
}

void BM_MultiBlendFilter(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const Brackets& d = Data();
  lumo::MultiBlend blend;
  cv::Mat out;
  for (auto _ : state) {
    blend.blend(d.greys, d.weights, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_MultiBlendFilter)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultiBlendPyramid(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const Brackets& d = Data();
  lumo::MultiBlend blend;
  blend.method_ = 2;
  cv::Mat out;
  for (auto _ : state) {
    blend.blend(d.greys, d.weights, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_MultiBlendPyramid)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MultiBlender2PyramidBlend(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const Brackets& d = Data();
  lumo::MultiBlender2 blender;
  cv::Mat out(500, 1000, CV_32FC1);
  for (auto _ : state) {
    out.setTo(0);
    blender.PyramidBlend(d.greys, d.weights, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_MultiBlender2PyramidBlend)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenCVMultiBandBlender5(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const Brackets& d = Data();
  cv::Mat result, result_mask;
  for (auto _ : state) {
    cv::detail::MultiBandBlender blender(false, 5, CV_32F);
    blender.prepare(cv::Rect(0, 0, 1000, 500));
    for (size_t i = 0; i < d.colours.size(); ++i)
      blender.feed(d.colours[i], d.masks[i], cv::Point(0, 0));
    blender.blend(result, result_mask);
    benchmark::DoNotOptimize(result.data);
  }
}
BENCHMARK(BM_OpenCVMultiBandBlender5)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five features of one seeded image; range(0) is the height (83 odd, 84 even).
void BM_Rebuild250(benchmark::State& state) {
  const Threads threads(1);
  const int rows = static_cast<int>(state.range(0));
  cv::Mat x(rows, 250, CV_32FC1);
  cv::RNG rng(3);
  rng.fill(x, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat dx = cv::Mat::zeros(x.size(), CV_32FC1), dy = dx.clone();
  x.colRange(1, 250).copyTo(dx.colRange(0, 249));
  dx.colRange(0, 249) -= x.colRange(0, 249);
  x.rowRange(1, rows).copyTo(dy.rowRange(0, rows - 1));
  dy.rowRange(0, rows - 1) -= x.rowRange(0, rows - 1);
  cv::Mat dx_shifted, dy_shifted;
  lumo::circshift(dx, 0, 1, dx_shifted);
  lumo::circshift(dy, 1, 0, dy_shifted);
  const std::vector<cv::Mat> features{x, dx, dy, dx_shifted, dy_shifted};
  lumo::MLP mlp;
  cv::Mat out;
  mlp.rebuild(features, out);  // the eigenvalue table is made once per size
  for (auto _ : state) {
    mlp.rebuild(features, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_Rebuild250)->Arg(83)->Arg(84)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
