// The two-fisheye colour fusion per frame: a frame whose seam colours did not move beside the
// two deep copies of its ratio maps that such a frame must hand out (the floor), the strip
// sampling it adds, a frame that recomputes at 1920 × 960 and 3840 × 1920, and the per-frame
// band maps. The (last) argument is the thread count, the same for ours and the peer.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <map>
#include <memory>
#include <opencv2/core.hpp>

#include "fisheye_image_fusion/fisheye_image_fusion.h"
#include "fisheye_image_fusion/fisheye_image_fusion_base.h"
#include "fisheye_image_fusion/fisheye_image_fusion_cpu.h"
#include "fisheye_image_fusion/test/fisheye_scene.h"

namespace {

struct Threads {
  explicit Threads(int n) : limit(tbb::global_control::max_allowed_parallelism, n) {
    cv::setNumThreads(n);
  }
  tbb::global_control limit;
};

// Frames, maps and an opened facade for one panorama width (height half of it).
struct Rig {
  explicit Rig(int width) {
    const int height = width / 2;
    left = fisheye_scene::RenderLens(fisheye_scene::kLeft, 1.0, 1024);
    right = fisheye_scene::RenderLens(fisheye_scene::kRight, 0.9, 1024);
    left_map = fisheye_scene::SphereMap(fisheye_scene::kLeft, width, height);
    right_map = fisheye_scene::SphereMap(fisheye_scene::kRight, width, height);
    fusion.Open(lumo::ImageFusion2::ALGO_MGP, lumo::CPU);
    fusion.Init(width, height);
    fusion.SetPixelFormat(lumo::BGR24);
    fusion.SetFish2SphereMap(left_map, right_map);
    fusion.GetColorRatioMap({left}, {right}, left_ratio, right_ratio);
  }
  cv::Mat left, right, left_map, right_map, left_ratio, right_ratio;
  lumo::FisheyeImageFusion fusion;
};

Rig& RigOf(int width) {
  static std::map<int, std::unique_ptr<Rig>> rigs;
  std::unique_ptr<Rig>& rig = rigs[width];
  if (!rig) rig = std::make_unique<Rig>(width);
  return *rig;
}

void BM_NonRecomputeFrame(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  Rig& rig = RigOf(1920);
  for (auto _ : state) {
    const lumo::aError err =
        rig.fusion.GetColorRatioMap({rig.left}, {rig.right}, rig.left_ratio, rig.right_ratio);
    if (err.code != 0) state.SkipWithError("GetColorRatioMap failed");
    benchmark::DoNotOptimize(rig.left_ratio.data);
  }
}
BENCHMARK(BM_NonRecomputeFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoMapCopies(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  Rig& rig = RigOf(1920);
  const cv::Mat& kept_left = rig.fusion.impl()->left_ratio_map_;
  const cv::Mat& kept_right = rig.fusion.impl()->right_ratio_map_;
  cv::Mat out_left = kept_left.clone(), out_right = kept_right.clone();
  for (auto _ : state) {
    kept_left.copyTo(out_left);
    kept_right.copyTo(out_right);
    benchmark::DoNotOptimize(out_left.data);
  }
}
BENCHMARK(BM_TwoMapCopies)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of a non-recompute frame beyond the copies: sampling both strips.
void BM_SampleTwoStrips(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  Rig& rig = RigOf(1920);
  lumo::FisheyeImageFusionBase& base = *rig.fusion.impl();
  for (auto _ : state) {
    lumo::InterpRemapToBGR<1>(lumo::BGR24, lumo::VIDEO, lumo::BT601, {rig.left},
                              base.left_band_map_, base.left_strip_);
    lumo::InterpRemapToBGR<1>(lumo::BGR24, lumo::VIDEO, lumo::BT601, {rig.right},
                              base.right_band_map_, base.right_strip_);
    benchmark::DoNotOptimize(base.left_strip_.data);
  }
}
BENCHMARK(BM_SampleTwoStrips)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecomputeFrame(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(1)));
  Rig& rig = RigOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rig.fusion.impl()->ref_left_means_.clear();  // due, whatever the strips say
    const lumo::aError err =
        rig.fusion.GetColorRatioMap({rig.left}, {rig.right}, rig.left_ratio, rig.right_ratio);
    if (err.code != 0) state.SkipWithError("GetColorRatioMap failed");
    benchmark::DoNotOptimize(rig.left_ratio.data);
  }
}
BENCHMARK(BM_RecomputeFrame)
    ->Args({1920, 1})
    ->Args({3840, 1})
    ->Args({1920, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SetFish2SphereMap(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  Rig& rig = RigOf(1920);
  for (auto _ : state) {
    const lumo::aError err = rig.fusion.SetFish2SphereMap(rig.left_map, rig.right_map);
    if (err.code != 0) state.SkipWithError("SetFish2SphereMap failed");
  }
}
BENCHMARK(BM_SetFish2SphereMap)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
