// The effect filters on llvmpipe beside their OpenCV peers, on the same input and thread count:
// Gaussian against cv::sepFilter2D, Sobel against cv::Sobel, sharpen against cv::filter2D, grey
// against cv::cvtColor, blend against cv::addWeighted, motion blur against
// cv::accumulateWeighted; and Gaussian, Sobel, sharpen and grey beside FFmpeg's gblur, sobel,
// unsharp and format=gray in this process (LP_NUM_THREADS = OpenCV threads = the graph's
// threads). FFmpeg's filters take planar or grey frames, so its graphs include the conversion
// from the packed input, as a caller holding such frames would pay it. Each GPU frame ends with
// a wait for the rasteriser.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Filters/Composite/BlendFilters.h"
#include "Filters/Effect/BlurFilters.h"
#include "Filters/Effect/EdgeFilters.h"
#include "Filters/Effect/EffectFilters.h"
#include "Gfx/Gfx.h"
#include "vlm_test/ffmpeg_graph.h"

using namespace Oryol;
using namespace zelrender;

namespace {

constexpr int kThreads = 4;

struct Env {
  Env() {
    setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    cv::setNumThreads(kThreads);
    PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "zelrender_effect_filters_bench";
    static char* argv[] = {name, nullptr};
    app.reset(new QGuiApplication(argc, argv));
    PlatformSetupStage1(app.get());
    ctx.core()->Setup();
    ctx.gfx()->Setup(GfxSetup::Offscreen(nullptr, nullptr));
    pool = std::make_unique<RenderPassPool>(&ctx, 8);
  }
  Gfx& gfx() { return *ctx.gfx(); }
  Id Texture(const cv::Mat& m) {
    TextureSetup ts = TextureSetup::FromPixelData2D(m.cols, m.rows, 1, PixelFormat::RGBA8, TextureSetup());
    ts.Sampler.MinFilter = TextureFilterMode::Linear;
    ts.Sampler.MagFilter = TextureFilterMode::Linear;
    ts.Sampler.WrapU = TextureWrapMode::ClampToEdge;
    ts.Sampler.WrapV = TextureWrapMode::ClampToEdge;
    ts.ImageData.NumMipMaps = 1;
    ts.ImageData.NumFaces = 1;
    ts.ImageData.Sizes[0][0] = int(m.total() * 4);
    return gfx().CreateResource(ts, m.data, int(m.total() * 4));
  }
  std::unique_ptr<QGuiApplication> app;
  AppContext ctx;
  std::unique_ptr<RenderPassPool> pool;
};

Env& env() {
  static Env e;
  return e;
}

cv::Mat Input(int w, int h, uint64_t seed) {
  cv::Mat m(h, w, CV_8UC4);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

enum Kind { kGaussian, kSobel, kSharpen, kGray, kBlend, kMotion };

std::unique_ptr<FilterObject> MakeFilter(Kind k) {
  switch (k) {
    case kGaussian: return std::make_unique<GaussianFilter>();
    case kSobel: return std::make_unique<SobelEdgeFilter>();
    case kSharpen: return std::make_unique<SharpenFilter>();
    case kGray: return std::make_unique<GrayScaleFilter>();
    case kBlend: return std::make_unique<AlphaBlendFilter>();
    case kMotion: return std::make_unique<MotionBlurProFilter>();
  }
  return nullptr;
}

void Ours(benchmark::State& state, Kind kind) {
  Env& e = env();
  const int w = int(state.range(0)), h = int(state.range(1));
  const Id a = e.Texture(Input(w, h, 1)), b = e.Texture(Input(w, h, 2));
  auto filter = MakeFilter(kind);
  filter->Init(&e.ctx);
  if (kind == kBlend) static_cast<AlphaBlendFilter*>(filter.get())->SetBlendFactor(0.25f);
  RenderPassItem out = e.pool->FetchRenderPass(w, h, false, false, TextureWrapMode::ClampToEdge);
  const std::vector<Id> ids = kind == kBlend ? std::vector<Id>{a, b} : std::vector<Id>{a};
  auto frame = [&] {
    e.gfx().BeginFrame();
    filter->UpdateTextures(ids, {&out});
    filter->Draw(glm::vec4(0, 0, w, h), {&out}, PassAction::Clear());
    e.gfx().WaitFinish();
    e.gfx().CommitFrame();
  };
  frame();  // warm-up: programs, pipelines, working passes
  for (auto _ : state) frame();
  e.pool->ReturnRenderPass(out);
  filter.reset();
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void Peer(benchmark::State& state, Kind kind) {
  env();
  const int w = int(state.range(0)), h = int(state.range(1));
  const cv::Mat a = Input(w, h, 1), b = Input(w, h, 2);
  cv::Mat out, grey, gx, gy, acc;
  const cv::Mat k9 = (cv::Mat_<float>(9, 1) << 0.000229f, 0.005977f, 0.060598f, 0.241732f,
                      0.382928f, 0.241732f, 0.060598f, 0.005977f, 0.000229f);
  const cv::Mat sharpen = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
  a.convertTo(acc, CV_32FC4);
  for (auto _ : state) {
    switch (kind) {
      case kGaussian: cv::sepFilter2D(a, out, CV_8U, k9, k9); break;
      case kSobel:
        cv::cvtColor(a, grey, cv::COLOR_RGBA2GRAY);
        cv::Sobel(grey, gx, CV_32F, 1, 0);
        cv::Sobel(grey, gy, CV_32F, 0, 1);
        cv::magnitude(gx, gy, out);
        break;
      case kSharpen: cv::filter2D(a, out, CV_8U, sharpen); break;
      case kGray: cv::cvtColor(a, out, cv::COLOR_RGBA2GRAY); break;
      case kBlend: cv::addWeighted(a, 0.25, b, 0.75, 0.0, out); break;
      case kMotion: cv::accumulateWeighted(a, acc, 0.5); break;
    }
    benchmark::DoNotOptimize(out.data);
    benchmark::DoNotOptimize(acc.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// The FFmpeg peers on the same input (BGRA in the graph: the byte order does not change the
// work). Sigma 1.04 is the spread of the Gaussian filter's 9-tap kernel; unsharp's 3 x 3 luma
// and chroma masks at amount 1 are its nearest form of the Laplacian sharpen.
void Ffmpeg(benchmark::State& state, Kind kind) {
  env();
  const int w = int(state.range(0)), h = int(state.range(1));
  std::string graph;
  switch (kind) {
    case kGaussian: graph = "[in0]gblur=sigma=1.04:steps=1[out]"; break;
    case kSobel: graph = "[in0]format=gray,sobel[out]"; break;
    case kSharpen: graph = "[in0]unsharp=3:3:1.0:3:3:1.0[out]"; break;
    case kGray: graph = "[in0]format=gray[out]"; break;
    default: return state.SkipWithError("no FFmpeg peer");
  }
  vlm_bench::FilterGraph filters(graph, {Input(w, h, 1)}, kThreads);
  filters.run();  // warm-up: negotiation, buffers
  for (auto _ : state) filters.run();
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 1920})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(Ours, Gaussian, kGaussian)->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, SepFilter2D, kGaussian)->Apply(Sizes);
BENCHMARK_CAPTURE(Ffmpeg, Gblur, kGaussian)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, Sobel, kSobel)->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, Sobel, kSobel)->Apply(Sizes);
BENCHMARK_CAPTURE(Ffmpeg, Sobel, kSobel)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, Sharpen, kSharpen)->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, Filter2D, kSharpen)->Apply(Sizes);
BENCHMARK_CAPTURE(Ffmpeg, Unsharp, kSharpen)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, Gray, kGray)->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, CvtColor, kGray)->Apply(Sizes);
BENCHMARK_CAPTURE(Ffmpeg, FormatGray, kGray)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, Blend, kBlend)->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, AddWeighted, kBlend)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, MotionBlur, kMotion)->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, AccumulateWeighted, kMotion)->Apply(Sizes);

}  // namespace
