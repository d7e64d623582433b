// The CPU-memory road of an effect handle at 1920 x 1080 with a stub effect (it hands its input
// back), with the direct copy and with the double buffer, beside its floor on the same context:
// a bare glReadPixels of the source, the red/blue swap there and back with libyuv, and a
// glTexSubImage2D into a texture; and the same floor after a GPU copy of the source, which the
// queue makes and which llvmpipe does slowly. The road is that floor plus bookkeeping.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <random>
#include <vector>

#include "Algo/EffectTransfer.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/bench/gl_bench_support.h"

using namespace Oryol;
using namespace zelrender;

namespace {

constexpr int kThreads = 4;
constexpr int W = 1920, H = 1080;

struct Env {
  Env() : gl("zelrender_effect_transfer_bench", kThreads) {
    if (!gl.ok()) return;
    Gfx& gfx = *gl.ctx.gfx();
    const zelrender_bench::NoiseTarget source = zelrender_bench::NoiseRenderTarget(gfx, W, H);
    texture = source.texture;
    pass = source.pass;
    TextureSetup target = TextureSetup::FromPixelData2D(W, H, 1, PixelFormat::RGBA8, TextureSetup());
    target.TextureUsage = Usage::Stream;
    upload = gfx.CreateResource(target);
    gfx.ResetStateCache();
  }
  zelrender_bench::OffscreenGlEnv gl;
  Id texture, pass, upload;
};

Env& env() {
  static Env* e = new Env;
  return *e;
}

// The road as a handle runs it: queue and output buffer of the handle's usages, images of the
// frame's size, the effect a stub that hands its input back.
void BM_CpuMemRoad(benchmark::State& state, CopyMode mode) {
  Env& e = env();
  if (!e.gl.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.gl.ctx.gfx();
  EffectTransfer transfer(mode, ImageTransferType::CPUMEM, AlgoAccelType::CPU);
  transfer.Settle([](lumo::eComputeType t) { return t == lumo::CPU; });
  if (!transfer.InitQueue(W, H, BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING, &e.gl.ctx,
                          PaddingType::None)) {
    return state.SkipWithError("queue init failed");
  }
  AccelerationBuffer output(W, H, BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING,
                            ColorFormat::RGBA32, transfer.bufferType());
  if (!output.Init(&e.gl.ctx)) return state.SkipWithError("output init failed");
  cv::Mat in = cv::Mat::zeros(H, W, CV_8UC4), out = cv::Mat::zeros(H, W, CV_8UC4);
  const EffectTransfer::MatEffect stub = [](cv::Mat& src, cv::Mat& dst) {
    dst = src;
    return lumo::aError();
  };
  for (auto _ : state) {
    gfx.BeginFrame();
    const bool done = transfer.ProcessFrame(gfx, e.texture, e.pass, [&](BufferItem& item) {
      if (EffectTransfer::RunCpuMem(*item.buffer, output, in, out, true, stub).code != 0) {
        return false;
      }
      output.MakeToShaderSampled();
      return true;
    });
    gfx.CommitFrame();
    if (!done) return state.SkipWithError("frame failed");
  }
  glFinish();
  state.SetBytesProcessed(state.iterations() * int64_t(W) * H * 4);
}
BENCHMARK_CAPTURE(BM_CpuMemRoad, direct, CopyMode::DIRECTLY_COPY)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CpuMemRoad, double_buffer, CopyMode::DOUBLEBUFFER_COPY)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: one glReadPixels of the source's framebuffer, the swap there and back, one
// glTexSubImage2D. With `gpuCopy` the source is first copied on the GPU into a render target
// and waited for, as the queue does, and the read is of that copy.
void BM_ReadSwapUploadFloor(benchmark::State& state, bool gpuCopy) {
  Env& e = env();
  if (!e.gl.ok()) return state.SkipWithError("no offscreen GL context");
  Gfx& gfx = *e.gl.ctx.gfx();
  std::vector<uint8_t> pixels(size_t(W) * H * 4);
  const GLuint upload = gfx.QueryResourceNativeInfo(e.upload).Texture;
  gfx.PushResourceLabel();
  const Id copy = gfx.CreateResource(
      TextureSetup::RenderTarget2D(W, H, PixelFormat::RGBA8, PixelFormat::None));
  const Id copyPass = gfx.CreateResource(PassSetup::From(copy));
  const ResourceLabel label = gfx.PopResourceLabel();
  for (auto _ : state) {
    gfx.BeginFrame();
    if (gpuCopy) {
      gfx.Blit(0, 0, W, H, 0, 0, W, H, e.pass, copyPass);
      gfx.WaitFinish();
    }
    gfx.ReadFrame(0, 0, W, H, PixelFormat::RGBA8, pixels.data(), gpuCopy ? copyPass : e.pass);
    libyuv::ABGRToARGB(pixels.data(), W * 4, pixels.data(), W * 4, W, H);
    libyuv::ABGRToARGB(pixels.data(), W * 4, pixels.data(), W * 4, W, H);
    glBindTexture(GL_TEXTURE_2D, upload);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    gfx.ResetStateCache();
    gfx.CommitFrame();
  }
  glFinish();
  gfx.DestroyResources(label);
  state.SetBytesProcessed(state.iterations() * int64_t(W) * H * 4);
}
BENCHMARK_CAPTURE(BM_ReadSwapUploadFloor, bare, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadSwapUploadFloor, after_gpu_copy, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
