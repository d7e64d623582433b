// getImageT of a 3840 x 1920 CV_32FC3 image beside cv::remap (bilinear, replicated border) on
// the same map and thread count; meanAdjustment of a 2048 x 1024 panorama on its own (no peer
// computes these gains).
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include <cmath>

#include "two_lens_rig.h"
#include "twolens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"

namespace {

// The positions also stay inside the source: x runs from at least 0.5 to about 3764 of 3840
// columns and y to about 1854 of 1920 rows. The replicated border is therefore never reached, and
// both samplers are timed on interior pixels only.
struct RemapInput {
  cv::Mat src, map;
  RemapInput() : src(1920, 3840, CV_32FC3), map(1920, 3840, CV_32FC2) {
    cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
    // A smooth warp, as a lens map is; every position positive.
    for (int r = 0; r < map.rows; ++r) {
      for (int c = 0; c < map.cols; ++c) {
        map.at<cv::Vec2f>(r, c) =
            cv::Vec2f(0.5f + c * 0.97f + 20.0f * std::sin(r / 90.0f) + 20.0f,
                      0.5f + r * 0.95f + 15.0f * std::cos(c / 120.0f) + 15.0f);
      }
    }
  }
};

// Built on the first call and shared by both samplers, so they read identical pixels and positions
// and the setup stays out of the timed loops.
const RemapInput& remapInput() {
  static const RemapInput input;
  return input;
}

// OpenCV's thread count and TBB's limit are set separately. The TBB limit holds only while the
// global_control object lives, so the caller owns it and must keep it until its loop ends.
void useThreads(int threads, std::unique_ptr<tbb::global_control>& limit) {
  cv::setNumThreads(threads);
  limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                threads);
}

void BM_GetImageT_Ours(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(static_cast<int>(state.range(0)), limit);
  const RemapInput& in = remapInput();
  cv::Mat out(in.map.size(), CV_32FC3, cv::Scalar::all(0));
  for (auto _ : state) {
    vlm::Transform::getImageT<cv::Vec3f>(in.src, out, in.map, 0, 0);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.total()));
}

void BM_GetImageT_CvRemap(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(static_cast<int>(state.range(0)), limit);
  const RemapInput& in = remapInput();
  // Allocated with the size and type cv::remap produces, so it writes into this buffer and no
  // allocation is timed.
  cv::Mat out(in.map.size(), CV_32FC3, cv::Scalar::all(0));
  for (auto _ : state) {
    cv::remap(in.src, out, in.map, cv::Mat(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  // Items are output pixels: 3840 * 1920 = 7,372,800 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.total()));
}

// Arg is the thread count. Wall time is used because CPU time of the calling thread would miss
// work done on pool threads.
BENCHMARK(BM_GetImageT_Ours)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetImageT_CvRemap)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

cv::Vec3f scene(const cv::Vec3f& d) {
  return cv::Vec3f(90 + 40 * d[1], 110 + 30 * d[2], 70 + 35 * d[1] * d[2] + 20 * d[0]);
}

void BM_MeanAdjustment(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(static_cast<int>(state.range(0)), limit);
  // Static, so the rig and both lens images are made once and reused by the run with the other
  // thread count.
  static const two_lens_rig::Rig rig = two_lens_rig::makeRig(2048, 1024, 1024, 200.0f, 3);
  static const std::vector<cv::Mat> lenses = {two_lens_rig::renderLens(rig, 0, scene, 1.0f),
                                              two_lens_rig::renderLens(rig, 1, scene, 0.8f)};
  vlm::ColorAdjustment adjust;
  vlm::Offset offset;
  offset.setOffset(rig.offsetText);
  adjust.setOffset(offset);
  adjust.setSphereMap(rig.sphere);
  // Copying the vectors copies cv::Mat headers only; the pixels stay shared with the static rig.
  std::vector<cv::Mat> alphas = rig.alphas, maps = rig.maps;
  adjust.setEye2SphereAlpha(alphas);
  adjust.setEye2SphereMap(maps);
  for (auto _ : state) adjust.meanAdjustment(lenses);
  cv::Mat gains;
  adjust.getBGRAlpha(gains);
  benchmark::DoNotOptimize(gains.data);
}

BENCHMARK(BM_MeanAdjustment)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
