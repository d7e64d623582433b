// A 3840 x 1920 panorama re-projected into 3840 x 1920 by the plane (turned) and Mercator
// objects on llvmpipe, drawn and read back as RGBA (glFinish inside the clock), beside FFmpeg's
// v360 filter with bilinear sampling in this process on the same picture and thread count.
// v360 works on planar RGB, so its graph takes the packed picture through a format
// conversion; BM_FfmpegToPlanarOnly times that conversion alone, to be taken off the v360
// figures when comparing the re-projections themselves.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>

#include "Gfx/Gfx.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/Equirectangular/EquiRenderObject.h"
#include "TextureLoader/bench/gl_bench_support.h"
#include "test_support/render_object_test_support.h"
#include "test_support/scene_bench.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr int kThreads = 4;
constexpr int W = 3840, H = 1920;
constexpr int kWarmUpFrames = 3;
constexpr float kPi = 3.14159265358979f;
// The turn of the plane case, v360's angles in degrees (yaw outermost; see the GL test for
// how they map to the sphere rotation).
constexpr float kYaw = 35, kPitch = 20, kRoll = 10;

zelrender_bench::OffscreenGlEnv& env() {
  static auto* e =
      new zelrender_bench::OffscreenGlEnv("zelrender_equi_reprojection_bench", kThreads);
  return *e;
}

// A smooth colour field with seeded noise on top, so that no sampling short-cut pays.
const cv::Mat& Panorama() {
  static const cv::Mat pano = [] {
    cv::Mat m(H, W, CV_8UC3);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-16, 16);
    for (int r = 0; r < H; ++r) {
      for (int c = 0; c < W; ++c) {
        const float theta = 2 * kPi * c / W, phi = kPi * r / H;
        m.at<cv::Vec3b>(r, c) = cv::Vec3b(
            cv::saturate_cast<uchar>(128 + 90 * std::sin(phi) * std::cos(theta) + noise(rng)),
            cv::saturate_cast<uchar>(128 + 90 * std::sin(phi) * std::sin(theta) + noise(rng)),
            cv::saturate_cast<uchar>(128 + 90 * std::cos(phi) + noise(rng)));
      }
    }
    return m;
  }();
  return pano;
}

glm::quat Turn(float degrees, const glm::vec3& axis) {
  return glm::angleAxis(glm::radians(degrees), axis);
}

// Argument 1: the picture is read back, as the figure asks; 0: drawn only, to show
// what the read-back costs.
void RunObject(benchmark::State& state, RenderModelType::Type kind) {
  const bool readBack = state.range(0) != 0;
  zelrender_bench::OffscreenGlEnv& e = env();
  if (!e.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.ctx.gfx();
  RenderModelType type(kind);
  type.maxVerticalAngle = std::atan(std::sinh(kPi));  // v360's Mercator heights, -pi ... pi
  std::shared_ptr<EquiRenderObject> object =
      EquiRenderObject::CreateObject(type, VideoStream::Main);
  if (kind == RenderModelType::PLANE_EQUIRECTANGULAR) {
    const glm::quat view =
        Turn(-kYaw, {0, 1, 0}) * Turn(kPitch, {1, 0, 0}) * Turn(-kRoll, {0, 0, 1});
    object->SetSphereRotation(glm::mat4_cast(glm::inverse(view)));
  }
  zt::OffscreenScene holder(&e.ctx);
  if (holder.Add(object) != 0) return state.SkipWithError("object set-up failed");
  const auto texture = zt::MediaTextureFromMat(gfx, Panorama(), "RGB");
  if (!object->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0))) {
    return state.SkipWithError("texture binding failed");
  }
  zt::TimeSceneFrames(state, gfx, holder, W, H, readBack, kWarmUpFrames, kThreads);
}

void BM_EquiPlaneTurned(benchmark::State& state) {
  RunObject(state, RenderModelType::PLANE_EQUIRECTANGULAR);
}
BENCHMARK(BM_EquiPlaneTurned)
    ->ArgName("read")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MercatorPlane(benchmark::State& state) {
  RunObject(state, RenderModelType::PLANE_MERCATOR);
}
BENCHMARK(BM_MercatorPlane)
    ->ArgName("read")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void RunGraph(benchmark::State& state, const std::string& filters) {
  zt::TimeFilterGraph(state, filters, Panorama(), kThreads, kWarmUpFrames, int64_t(W) * H);
}

const std::string kSize = ":w=" + std::to_string(W) + ":h=" + std::to_string(H);

void BM_FfmpegV360Turned(benchmark::State& state) {
  RunGraph(state, "[in0]v360=e:e:interp=line" + kSize + ":yaw=" + std::to_string(kYaw) + ":pitch=" +
                      std::to_string(kPitch) + ":roll=" + std::to_string(kRoll) + "[out]");
}
BENCHMARK(BM_FfmpegV360Turned)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegV360Mercator(benchmark::State& state) {
  RunGraph(state, "[in0]v360=e:mercator:interp=line" + kSize + "[out]");
}
BENCHMARK(BM_FfmpegV360Mercator)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegToPlanarOnly(benchmark::State& state) { RunGraph(state, "[in0]format=gbrp[out]"); }
BENCHMARK(BM_FfmpegToPlanarOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
