// A 5760 x 2880 side-by-side pair of 200-degree equidistant lenses stitched into a 3840 x 1920
// panorama by the dynamic-stitch plane object on llvmpipe (maps of 200 x 100 cells for the
// same lenses on the record, so no stitcher runs; glFinish inside the clock, optionally read
// back), beside FFmpeg's v360 dual-fisheye-to-equirectangular with bilinear sampling in this
// process on the same picture and thread count (LP_NUM_THREADS = the graph's threads). v360
// works on planar RGB, so its graph starts with a format conversion; BM_FfmpegToPlanarOnly
// times that alone.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/Fisheye/DynamicStitchDoubleFisheyeObjects.h"
#include "TextureLoader/bench/gl_bench_support.h"
#include "test_support/render_object_test_support.h"
#include "test_support/scene_bench.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr int kThreads = 4;
constexpr int kPicW = 5760, kPicH = 2880;
constexpr int W = 3840, H = 1920;
constexpr int kMapW = 200, kMapH = 100;
constexpr int kWarmUpFrames = 3;
constexpr float kPi = 3.14159265358979f;
constexpr float kHalfFov = 100.0f * kPi / 180.0f;
constexpr float kSeam = 10.0f * kPi / 180.0f;

const std::string kTwoLenses =
    "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_0.001000_-0.002000_0.003000_1.00000000_"
    "0.01000000_-0.00200000_0.00030000_5760_2880_3_"
    "1441.000_4320.000_1440.000_180.000_0.500_0.000_0.000000_0.000000_0.000000_1.00000000_"
    "0.02000000_0.00000000_-0.00000100_5760_2880_3_131328";

zelrender_bench::OffscreenGlEnv& env() {
  static auto* e =
      new zelrender_bench::OffscreenGlEnv("zelrender_dynamic_stitch_plane_bench", kThreads);
  return *e;
}

// A smooth colour field with seeded noise on top, so that no sampling short-cut pays.
const cv::Mat& Picture() {
  static const cv::Mat picture = [] {
    cv::Mat m(kPicH, kPicW, CV_8UC3);
    std::mt19937 rng(78);
    std::uniform_int_distribution<int> noise(-16, 16);
    for (int r = 0; r < kPicH; ++r) {
      for (int c = 0; c < kPicW; ++c) {
        const float x = 2 * kPi * c / kPicH, y = 2 * kPi * r / kPicH;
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

// Where direction d lies in the lens looking along `axis` (+1: +z, the left half; -1: -z,
// mirrored in x), as a side-by-side coordinate.
void LensUV(float x, float y, float z, float axis, float* u, float* v) {
  const float a = std::acos(std::max(-1.0f, std::min(1.0f, axis * z)));
  const float r = std::min(a, kHalfFov) / kHalfFov * 0.5f;
  const float l = std::sqrt(x * x + y * y);
  const float cx = l > 1e-6f ? axis * x / l : 0.0f, cy = l > 1e-6f ? y / l : 0.0f;
  *u = (0.5f + r * cx) * 0.5f + (axis > 0 ? 0.0f : 0.5f);
  *v = 0.5f - r * cy;
}

// The maps of a frame record: each cell's direction (u' = j / w, v' = i / (h - 1), as the plane
// programs read them) in both lenses, and a linear seam 20 degrees wide at the equator of z.
std::shared_ptr<FrameTextureData> Frame(const std::shared_ptr<MediaTexture>& texture) {
  std::vector<float> uv, alpha;
  for (int i = 0; i < kMapH; ++i) {
    for (int j = 0; j < kMapW; ++j) {
      const float phi = kPi * i / (kMapH - 1), theta = 2 * kPi * j / kMapW;
      const float x = -std::sin(phi) * std::sin(theta), y = std::cos(phi),
                  z = std::sin(phi) * std::cos(theta);
      float lu, lv, ru, rv;
      LensUV(x, y, z, 1.0f, &lu, &lv);
      LensUV(x, y, z, -1.0f, &ru, &rv);
      uv.insert(uv.end(), {lu, lv, ru, rv});
      const float fromEquator = std::asin(std::max(-1.0f, std::min(1.0f, z)));
      alpha.push_back(std::max(0.0f, std::min(1.0f, 0.5f + fromEquator / (2 * kSeam))));
    }
  }
  auto bytes = [](const std::vector<float>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(float));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto frame = zt::FrameOf({texture});
  frame->AddSideData(std::make_shared<ImageCPUData>(ImageCPUData::Usage::StitchUVMap, kMapW,
                                                    kMapH, bytes(uv)));
  frame->AddSideData(std::make_shared<ImageCPUData>(ImageCPUData::Usage::StitchAlphaMap, kMapW,
                                                    kMapH, bytes(alpha)));
  return frame;
}

// Argument 1: the panorama is read back (the peer's output is in memory too); 0: drawn only.
void BM_DynamicStitchPlane(benchmark::State& state) {
  const bool readBack = state.range(0) != 0;
  zelrender_bench::OffscreenGlEnv& e = env();
  if (!e.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.ctx.gfx();
  FisheyeObjectSetup setup;
  setup.offset = kTwoLenses;
  setup.mapWidth = kMapW;
  setup.mapHeight = kMapH;
  auto plane = std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(setup, "plane");
  plane->SetUseExternalMap(true);
  zt::OffscreenScene holder(&e.ctx);
  if (holder.Add(plane) != 0) return state.SkipWithError("object set-up failed");
  const auto texture = zt::MediaTextureFromMat(gfx, Picture(), "RGB");  // held weakly
  if (!plane->UpdateMediaTextures(Frame(texture), vlm::IdxTimed(0, 0.0))) {
    return state.SkipWithError("maps refused");
  }
  zt::TimeSceneFrames(state, gfx, holder, W, H, readBack, kWarmUpFrames, kThreads);
}
BENCHMARK(BM_DynamicStitchPlane)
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
