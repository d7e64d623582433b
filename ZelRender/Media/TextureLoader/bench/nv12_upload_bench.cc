// A 3840 x 1920 NV12 frame through the NV12 loader on llvmpipe (upload, finished with
// glFinish) beside memcpy of the same planes. The conversion to RGBA and its swscale and libyuv
// peers are timed by the media-texture benchmark.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Gfx/Gfx.h"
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
  static Env* e = new Env("zelrender_nv12_upload_bench", kThreads, W, H);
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

}  // namespace
