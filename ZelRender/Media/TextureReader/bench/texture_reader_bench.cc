// The engine reader turning a rendered RGBA pass into an NV12 frame (BT.709, video range) on
// llvmpipe, GPU path (width divisible by 4) and CPU path (two columns more), beside swscale's
// RGBA to NV12 of the same size with the same matrix, range and thread count.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/bench/gl_bench_support.h"
#include "TextureReader/OryolTextureReader.h"
#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace Oryol;
using namespace zelrender;

namespace {

// Shared by the GL environment and swscale, so both sides of the comparison get the same number of
// threads.
constexpr int kThreads = 8;

struct Env {
  zelrender_bench::OffscreenGlEnv gl{"zelrender_texture_reader_bench", kThreads};
  // Bound to a member of gl, so gl has to stay declared before it.
  AppContext& ctx = gl.ctx;
  bool ok() { return gl.ok(); }
};

// Built on first use and never deleted, so the GL context is not torn down among the static
// destructors at exit.
Env& env() {
  static Env* e = new Env;
  return *e;
}

std::vector<uint8_t> RandomRgba(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  // The fixed seed gives both benchmarks the same pixels at a given size, on every run.
  std::mt19937 rng(1);
  for (uint8_t& b : px) b = uint8_t(rng());
  return px;
}

std::shared_ptr<vlm::MediaSample> Nv12Sample(int w, int h) {
  std::shared_ptr<AVFrame> f = vlm::NewAVFrame(w, h, AV_PIX_FMT_NV12, 32);
  // The range and matrix are tags on the frame; they tell the reader which conversion to make.
  f->color_range = AVCOL_RANGE_MPEG;
  f->colorspace = AVCOL_SPC_BT709;
  return std::make_shared<vlm::MediaSample>(f);
}

void BM_OryolReaderToNv12(benchmark::State& state) {
  Env& e = env();
  if (!e.ok()) return state.SkipWithError("no offscreen GL context");
  const int w = int(state.range(0)), h = int(state.range(1));
  Gfx& g = *e.ctx.gfx();
  g.PushResourceLabel();
  const TextureSetup ts =
      TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None);
  const std::vector<uint8_t> pixels = RandomRgba(w, h);
  const Id texture = g.CreateResource(ts);
  const PassSetup ps = PassSetup::From(texture);
  const RenderPassItem source(g.CreateResource(ps), ts, ps, g.PopResourceLabel());
  glBindTexture(GL_TEXTURE_2D, g.QueryResourceNativeInfo(texture).Texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // The raw GL calls above changed the texture binding without the graphics layer knowing, so its
  // cached state has to be dropped.
  g.ResetStateCache();
  {
    // The inner scope destroys the reader and its targets before the source pass it reads from
    // goes.
    OryolTextureReader reader;
    reader.Init(&e.ctx, w, h);
    auto sample = Nv12Sample(w, h);
    reader.ReadFrame(sample, &source, [] {});  // warm-up: converters and targets
    // The same sample is filled again each time, so allocating the frame stays out of the
    // measurement.
    for (auto _ : state) {
      if (!reader.ReadFrame(sample, &source, [] {})) return state.SkipWithError("read failed");
    }
  }
  g.DestroyResources(source.label);
  state.SetItemsProcessed(state.iterations());
}
// Widths divisible by 4 take the GPU path; two columns more, the CPU path.
BENCHMARK(BM_OryolReaderToNv12)
    ->Args({1920, 1080})->Args({3840, 1920})->Args({1922, 1080})->Args({3842, 1920})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Works from pixels already in memory: unlike the reader's time, this one holds no rendering or
// read-back. The context is made before the loop, so its set-up is not timed.
void BM_SwscaleRgbaToNv12(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const std::vector<uint8_t> pixels = RandomRgba(w, h);
  auto sample = Nv12Sample(w, h);
  SwsContext* sws = zelrender_bench::NewBt709Sws(w, h, AV_PIX_FMT_RGBA, true, AV_PIX_FMT_NV12,
                                                  false, kThreads);
  if (!sws) return state.SkipWithError("swscale set-up failed");
  const uint8_t* src[4] = {pixels.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {w * 4, 0, 0, 0};
  AVFrame* f = sample->frame_.get();
  for (auto _ : state) sws_scale(sws, src, srcStride, 0, h, f->data, f->linesize);
  sws_freeContext(sws);
  state.SetItemsProcessed(state.iterations());
}
// The same sizes as above, so the results pair up row by row. Real time is used because worker
// threads do part of the work, which the main thread's CPU time would miss.
BENCHMARK(BM_SwscaleRgbaToNv12)
    ->Args({1920, 1080})->Args({3840, 1920})->Args({1922, 1080})->Args({3842, 1920})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
