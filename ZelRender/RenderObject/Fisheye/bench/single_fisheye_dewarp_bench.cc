// A 2880 x 2880 fisheye picture (one 200-degree equidistant lens filling it) dewarped into a
// 3840 x 1920 panorama by the single-lens plane object on llvmpipe (glFinish inside the clock,
// optionally read back), beside FFmpeg's v360 fisheye-to-equirectangular with bilinear
// sampling in this process on the same picture and thread count (LP_NUM_THREADS = the
// graph's threads). v360 works on planar RGB, so its graph starts with a format conversion;
// BM_FfmpegToPlanarOnly times that alone.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>

#include "Gfx/Gfx.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeStitchObject.h"
#include "TextureLoader/bench/gl_bench_support.h"
#include "test_support/render_object_test_support.h"
#include "test_support/scene_bench.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr int kThreads = 4;
constexpr int kFisheye = 2880;
constexpr int W = 3840, H = 1920;
constexpr int kWarmUpFrames = 3;
constexpr float kPi = 3.14159265358979f;

zelrender_bench::OffscreenGlEnv& env() {
  static auto* e =
      new zelrender_bench::OffscreenGlEnv("zelrender_single_fisheye_dewarp_bench", kThreads);
  return *e;
}

// The lens of v360's fisheye input with ih_fov = iv_fov = 200: equidistant, its 200 degrees
// across the whole picture.
FisheyeObjectSetup OneLens() {
  auto model = std::make_shared<FisheyeModel>();
  model->lensType = 12;
  FisheyeImageModel m;
  m.a1 = 1.0f;
  m.normalizer = 100.0f;
  m.fov = 200.0f;
  m.width = kFisheye;
  m.height = kFisheye;
  m.centerX = kFisheye / 2.0f;
  m.centerY = kFisheye / 2.0f;
  m.radius = kFisheye / 2.0f;
  model->lenses.push_back(m);
  FisheyeObjectSetup s;
  s.fisheyeModel = model;
  s.preferDynamicVertex = false;
  return s;
}

// A smooth colour field with seeded noise on top, so that no sampling short-cut pays.
const cv::Mat& Picture() {
  static const cv::Mat picture = [] {
    cv::Mat m(kFisheye, kFisheye, CV_8UC3);
    std::mt19937 rng(76);
    std::uniform_int_distribution<int> noise(-16, 16);
    for (int r = 0; r < kFisheye; ++r) {
      for (int c = 0; c < kFisheye; ++c) {
        const float x = 2 * kPi * c / kFisheye, y = 2 * kPi * r / kFisheye;
        m.at<cv::Vec3b>(r, c) =
            cv::Vec3b(cv::saturate_cast<uchar>(128 + 90 * std::sin(x) + noise(rng)),
                      cv::saturate_cast<uchar>(128 + 90 * std::cos(y) + noise(rng)),
                      cv::saturate_cast<uchar>(128 + 90 * std::sin(x + y) + noise(rng)));
      }
    }
    return m;
  }();
  return picture;
}

// Argument 1: the panorama is read back (the peer's output is in memory too); 0: drawn only.
void BM_PlaneDewarp(benchmark::State& state) {
  const bool readBack = state.range(0) != 0;
  zelrender_bench::OffscreenGlEnv& e = env();
  if (!e.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.ctx.gfx();
  auto plane =
      std::make_shared<DynamicVertexSingleFisheyeStitchObject>(OneLens(), 2 * kPi, 0, "plane");
  zt::OffscreenScene holder(&e.ctx);
  if (holder.Add(plane) != 0) return state.SkipWithError("object set-up failed");
  const auto texture = zt::MediaTextureFromMat(gfx, Picture(), "RGB");  // held weakly
  if (!plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0))) {
    return state.SkipWithError("texture binding failed");
  }
  zt::TimeSceneFrames(state, gfx, holder, W, H, readBack, kWarmUpFrames, kThreads);
}
BENCHMARK(BM_PlaneDewarp)
    ->ArgName("read")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void RunGraph(benchmark::State& state, const std::string& filters) {
  zt::TimeFilterGraph(state, filters, Picture(), kThreads, kWarmUpFrames, int64_t(W) * H);
}

void BM_FfmpegV360FisheyeToEqui(benchmark::State& state) {
  RunGraph(state, "[in0]v360=fisheye:e:ih_fov=200:iv_fov=200:interp=line:w=" + std::to_string(W) +
                      ":h=" + std::to_string(H) + "[out]");
}
BENCHMARK(BM_FfmpegV360FisheyeToEqui)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegToPlanarOnly(benchmark::State& state) { RunGraph(state, "[in0]format=gbrp[out]"); }
BENCHMARK(BM_FfmpegToPlanarOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
