// A 3840 x 1920 NV12 frame uploaded through the NV12 loader and converted to RGBA by the cached
// YUV-to-RGB converter on llvmpipe (finished with glFinish), beside swscale NV12 -> RGBA with as
// many threads as the rasteriser, and libyuv's NV12ToABGR on the same frame.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ColorConvert/ColorConverter.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/ColorConvertCache.h"
#include "MediaTexture/MediaTexture.h"
#include "TextureLoader/Nv12TextureLoader.h"
#include "TextureLoader/bench/gl_bench_support.h"
#include "av_toolbox/MediaSample.h"

using namespace Oryol;
using namespace zelrender;

namespace {

constexpr int kThreads = 4;
constexpr int W = 3840, H = 1920;

using Env = zelrender_bench::Nv12BenchEnv;

Env& env() {
  static Env* e = new Env("zelrender_nv12_convert_bench", kThreads, W, H);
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
  zelrender_bench::RunSwscaleNv12ToRgba(state, *e.frame, e.rgba, kThreads);
}
BENCHMARK(BM_SwscaleNv12ToRgba)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibyuvNV12ToABGR(benchmark::State& state) {
  zelrender_bench::RunLibyuvNv12ToAbgr(state, *env().frame, env().rgba);
}
BENCHMARK(BM_LibyuvNV12ToABGR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
