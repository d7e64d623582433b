// A 3840 x 1920 NV12 frame through the NV12 loader on llvmpipe (upload, finished with
// glFinish) beside memcpy of the same planes; and, for the conversion to RGBA, swscale with as
// many threads as the rasteriser and libyuv's NV12ToABGR on the same frame.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/Nv12TextureLoader.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace Oryol;
using namespace zelrender;

namespace {

constexpr int kThreads = 4;
constexpr int W = 3840, H = 1920;

struct Env {
  Env() {
    // A fixed rasteriser thread count so runs compare; set before the first GL screen.
    setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "zelrender_nv12_upload_bench";
    static char* argv[] = {name, nullptr};
    app.reset(new QGuiApplication(argc, argv));
    PlatformSetupStage1(app.get());
    ctx.core()->Setup();
    ctx.gfx()->Setup(GfxSetup::Offscreen(nullptr, nullptr));
    frame = vlm::NewAVFrame(W, H, AV_PIX_FMT_NV12, 32);
    std::mt19937 rng(1);
    for (int p = 0; p < 2; p++)
      for (int y = 0; y < (p ? H / 2 : H); y++)
        for (int x = 0; x < W; x++) frame->data[p][y * frame->linesize[p] + x] = uint8_t(rng());
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    sample = std::make_shared<vlm::MediaSample>(frame);
    rgba.resize(size_t(W) * H * 4);
  }
  bool ok() { return ctx.gfx()->IsValid(); }
  std::unique_ptr<QGuiApplication> app;
  AppContext ctx;
  std::shared_ptr<AVFrame> frame;
  std::shared_ptr<vlm::MediaSample> sample;
  std::vector<uint8_t> rgba;
};

Env& env() {
  static Env* e = new Env;
  return *e;
}

constexpr int64_t kPlaneBytes = int64_t(W) * H * 3 / 2;

void BM_Nv12LoaderUpload(benchmark::State& state) {
  Env& e = env();
  if (!e.ok()) return state.SkipWithError("no offscreen GL context");
  Nv12TextureLoader loader(&e.ctx, false);
  auto texFrame = loader.CreateTextureFrame(e.sample);
  for (auto _ : state) {
    loader.LoadFrame(e.sample, texFrame, 0);
    glFinish();
  }
  state.SetBytesProcessed(state.iterations() * kPlaneBytes);
}
BENCHMARK(BM_Nv12LoaderUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyPlanes(benchmark::State& state) {
  Env& e = env();
  std::vector<uint8_t> dst(static_cast<size_t>(kPlaneBytes));
  for (auto _ : state) {
    uint8_t* d = dst.data();
    for (int y = 0; y < H; y++, d += W) memcpy(d, e.frame->data[0] + y * e.frame->linesize[0], W);
    for (int y = 0; y < H / 2; y++, d += W) memcpy(d, e.frame->data[1] + y * e.frame->linesize[1], W);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * kPlaneBytes);
}
BENCHMARK(BM_MemcpyPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwscaleNv12ToRgba(benchmark::State& state) {
  Env& e = env();
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", W, 0);
  av_opt_set_int(sws, "srch", H, 0);
  av_opt_set_int(sws, "src_format", AV_PIX_FMT_NV12, 0);
  av_opt_set_int(sws, "dstw", W, 0);
  av_opt_set_int(sws, "dsth", H, 0);
  av_opt_set_int(sws, "dst_format", AV_PIX_FMT_RGBA, 0);
  av_opt_set_int(sws, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(sws, "threads", kThreads, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return state.SkipWithError("swscale set-up failed");
  }
  sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 0,
                           sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16, 1 << 16);
  uint8_t* dst[4] = {e.rgba.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {W * 4, 0, 0, 0};
  for (auto _ : state) sws_scale(sws, e.frame->data, e.frame->linesize, 0, H, dst, dstStride);
  sws_freeContext(sws);
  state.SetBytesProcessed(state.iterations() * kPlaneBytes);
}
BENCHMARK(BM_SwscaleNv12ToRgba)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibyuvNV12ToABGR(benchmark::State& state) {
  Env& e = env();
  for (auto _ : state)
    libyuv::NV12ToABGR(e.frame->data[0], e.frame->linesize[0], e.frame->data[1],
                       e.frame->linesize[1], e.rgba.data(), W * 4, W, H);
  state.SetBytesProcessed(state.iterations() * kPlaneBytes);
}
BENCHMARK(BM_LibyuvNV12ToABGR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
