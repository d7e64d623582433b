// A 5760 x 2880 two-lens picture (two 200-degree equidistant lenses side by side, each filling
// its half) drawn into a 3840 x 1920 panorama by the dual-lens dynamic-vertex plane object on
// llvmpipe (glFinish inside the clock, optionally read back), beside FFmpeg's v360
// dual-fisheye-to-equirectangular with bilinear sampling in this process on the same picture
// and thread count (LP_NUM_THREADS = the graph's threads). v360 works on planar RGB, so its
// graph starts with a format conversion; BM_FfmpegToPlanarOnly times that alone.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>

#include "Gfx/Gfx.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/Fisheye/DynamicVertexDoubleFisheyeObjects.h"
#include "TextureLoader/bench/gl_bench_support.h"
#include "test_support/render_object_test_support.h"
#include "test_support/scene_bench.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr int kThreads = 4;
constexpr int kLens = 2880;  // each lens's square
constexpr int W = 3840, H = 1920;
constexpr int kWarmUpFrames = 3;
constexpr float kPi = 3.14159265358979f;

zelrender_bench::OffscreenGlEnv& env() {
  static auto* e =
      new zelrender_bench::OffscreenGlEnv("zelrender_dynamic_vertex_double_dewarp_bench", kThreads);
  return *e;
}

// The lenses of v360's dual-fisheye input with ih_fov = iv_fov = 200: equidistant, each with
// its 200 degrees across its half of the picture; the object's half turn points the right one
// opposite the left.
FisheyeObjectSetup TwoLenses() {
  auto model = std::make_shared<FisheyeModel>();
  model->lensType = 12;
  for (int i = 0; i < 2; ++i) {
    FisheyeImageModel m;
    m.a1 = 1.0f;
    m.normalizer = 100.0f;
    m.fov = 200.0f;
    m.width = 2 * kLens;
    m.height = kLens;
    m.centerX = kLens / 2.0f + i * kLens;
    m.centerY = kLens / 2.0f;
    m.radius = kLens / 2.0f;
    model->lenses.push_back(m);
  }
  FisheyeObjectSetup s;
  s.fisheyeModel = model;
  s.preferDynamicVertex = false;
  return s;
}

class Plane : public DynamicVertexDoubleFisheyeStitchObject {
 public:
  Plane() : DynamicVertexDoubleFisheyeStitchObject(TwoLenses(), "plane") {
    seam_.blendAngle = 10.0f;
  }
};

// A smooth colour field with seeded noise on top, so that no sampling short-cut pays.
const cv::Mat& Picture() {
  static const cv::Mat picture = [] {
    cv::Mat m(kLens, 2 * kLens, CV_8UC3);
    std::mt19937 rng(76);
    std::uniform_int_distribution<int> noise(-16, 16);
    for (int r = 0; r < kLens; ++r) {
      for (int c = 0; c < 2 * kLens; ++c) {
        const float x = 2 * kPi * c / kLens, y = 2 * kPi * r / kLens;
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
void BM_DoublePlaneDewarp(benchmark::State& state) {
  const bool readBack = state.range(0) != 0;
  zelrender_bench::OffscreenGlEnv& e = env();
  if (!e.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.ctx.gfx();
  auto plane = std::make_shared<Plane>();
  zt::OffscreenScene holder(&e.ctx);
  if (holder.Add(plane) != 0) return state.SkipWithError("object set-up failed");
  const auto texture = zt::MediaTextureFromMat(gfx, Picture(), "RGB");  // held weakly
  if (!plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0))) {
    return state.SkipWithError("texture binding failed");
  }
  zt::TimeSceneFrames(state, gfx, holder, W, H, readBack, kWarmUpFrames, kThreads);
}
BENCHMARK(BM_DoublePlaneDewarp)
    ->ArgName("read")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void RunGraph(benchmark::State& state, const std::string& filters) {
  zt::TimeFilterGraph(state, filters, Picture(), kThreads, kWarmUpFrames, int64_t(W) * H);
}

void BM_FfmpegV360DualFisheyeToEqui(benchmark::State& state) {
  RunGraph(state, "[in0]v360=dfisheye:e:ih_fov=200:iv_fov=200:interp=line:w=" +
                      std::to_string(W) + ":h=" + std::to_string(H) + "[out]");
}
BENCHMARK(BM_FfmpegV360DualFisheyeToEqui)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegToPlanarOnly(benchmark::State& state) { RunGraph(state, "[in0]format=gbrp[out]"); }
BENCHMARK(BM_FfmpegToPlanarOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
