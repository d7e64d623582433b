// A 3840 x 1920 NV12 frame uploaded through the NV12 loader and converted to RGBA by the cached
// YUV-to-RGB converter on llvmpipe (finished with glFinish), beside swscale NV12 -> RGBA with as
// many threads as the rasteriser, and libyuv's NV12ToABGR on the same frame.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ColorConvert/ColorConverter.h"
#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/ColorConvertCache.h"
#include "MediaTexture/MediaTexture.h"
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
    static char name[] = "zelrender_nv12_convert_bench";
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

constexpr int64_t kFrameBytes = int64_t(W) * H * 3 / 2;

// upload: the loader's upload each iteration too; otherwise the conversion alone.
void RunNv12ToRgba(benchmark::State& state, bool upload) {
  Env& e = env();
  if (!e.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.ctx.gfx();
  Nv12TextureLoader loader(&e.ctx, false);
  auto texFrame = loader.CreateTextureFrame(e.sample);
  if (!texFrame || !loader.LoadFrame(e.sample, texFrame, 0)) {
    return state.SkipWithError("no texture frame");
  }
  auto texture = std::make_shared<MediaTexture>(&gfx, W, H, texFrame);
  ColorConvertCache cache(&e.ctx);
  auto converter = cache.FetchColorConverter(texture);
  texture->UpdateConverter(converter.get());
  const Id target =
      gfx.CreateResource(TextureSetup::RenderTarget2D(W, H, PixelFormat::RGBA8, PixelFormat::None));
  const Id pass = gfx.CreateResource(PassSetup::From(target));
  // The conversion writes every pixel: no clear.
  PassAction keep;
  keep.Flags = 0;
  for (auto _ : state) {
    if (upload) loader.LoadFrame(e.sample, texFrame, 0);
    gfx.BeginFrame();
    gfx.BeginPass(pass, keep);
    gfx.ApplyViewPort(0, 0, W, H);
    converter->Draw();
    gfx.EndPass();
    gfx.CommitFrame();
    glFinish();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void BM_Nv12UploadAndConvert(benchmark::State& state) { RunNv12ToRgba(state, true); }
void BM_Nv12ConvertOnly(benchmark::State& state) { RunNv12ToRgba(state, false); }
BENCHMARK(BM_Nv12ConvertOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Nv12UploadAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_SwscaleNv12ToRgba)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibyuvNV12ToABGR(benchmark::State& state) {
  Env& e = env();
  for (auto _ : state)
    libyuv::NV12ToABGR(e.frame->data[0], e.frame->linesize[0], e.frame->data[1],
                       e.frame->linesize[1], e.rgba.data(), W * 4, W, H);
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_LibyuvNV12ToABGR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
