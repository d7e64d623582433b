// A 3840 x 1920 render target copied through a capacity-1 pixel-buffer queue (blit, fence,
// fetch, RGBA download) beside one glReadPixels of the same target, on llvmpipe with a fixed
// rasteriser thread count; and the blit and the download apart.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Algo/AccelerationBuffer.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/bench/gl_bench_support.h"

using namespace Oryol;
using namespace zelrender;

namespace {

constexpr int kThreads = 4;
constexpr int W = 3840, H = 1920;

struct Env {
  Env() : gl("zelrender_algo_buffers_bench", kThreads) {
    if (!gl.ok()) return;
    Gfx& gfx = *gl.ctx.gfx();
    const zelrender_bench::NoiseTarget source = zelrender_bench::NoiseRenderTarget(gfx, W, H);
    texture = source.texture;
    pass = source.pass;
    gfx.ResetStateCache();
    dst.resize(size_t(W) * H * 4);
  }
  zelrender_bench::OffscreenGlEnv gl;
  Id texture, pass;
  std::vector<uint8_t> dst;
};

Env& env() {
  static Env* e = new Env;
  return *e;
}

void BM_QueueBlitFetchDownload(benchmark::State& state) {
  Env& e = env();
  if (!e.gl.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.gl.ctx.gfx();
  AcclerationBufferQueue queue(1);
  if (!queue.Init(W, H, BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING,
                  AccelerationBuffer::Type::CVPIXELBUFFER, &e.gl.ctx, PaddingType::None)) {
    return state.SkipWithError("queue init failed");
  }
  for (auto _ : state) {
    gfx.BeginFrame();
    queue.Blit(e.texture, e.pass, gfx, false, 0.0);
    gfx.CommitFrame();
    auto item = queue.Fetch();
    item->buffer->DownloadData(e.dst.data(), int32_t(e.dst.size()));
    queue.Release(item);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(e.dst.size()));
}
BENCHMARK(BM_QueueBlitFetchDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlReadPixels(benchmark::State& state) {
  Env& e = env();
  if (!e.gl.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.gl.ctx.gfx();
  for (auto _ : state) {
    // One glReadPixels of the target's framebuffer.
    gfx.ReadFrame(0, 0, W, H, PixelFormat::RGBA8, e.dst.data(), e.pass);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(e.dst.size()));
}
BENCHMARK(BM_GlReadPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two parts of the queue path apart: the engine's blit into the pixel buffer (waited for),
// and the download (the lock's copy back from GL, then the R/B swap into RGBA rows).
void BM_BlitIntoPixelBuffer(benchmark::State& state) {
  Env& e = env();
  if (!e.gl.ok()) return state.SkipWithError("no offscreen GL context");
  CVPixelBufferWrapper wrapper(W, H, BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING);
  if (!wrapper.Init(&e.gl.ctx)) return state.SkipWithError("wrapper init failed");
  for (auto _ : state) wrapper.CopyFromTexture(e.texture, e.pass, true);
  state.SetBytesProcessed(state.iterations() * int64_t(e.dst.size()));
}
BENCHMARK(BM_BlitIntoPixelBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadFromPixelBuffer(benchmark::State& state) {
  Env& e = env();
  if (!e.gl.ok()) return state.SkipWithError("no offscreen GL context");
  CVPixelBufferWrapper wrapper(W, H, BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING);
  if (!wrapper.Init(&e.gl.ctx)) return state.SkipWithError("wrapper init failed");
  wrapper.CopyFromTexture(e.texture, e.pass, true);
  for (auto _ : state) wrapper.DownloadData(e.dst.data(), int32_t(e.dst.size()));
  state.SetBytesProcessed(state.iterations() * int64_t(e.dst.size()));
}
BENCHMARK(BM_DownloadFromPixelBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
