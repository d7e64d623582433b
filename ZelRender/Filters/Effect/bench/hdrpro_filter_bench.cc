// The learned HDR filter end to end on a 1920 x 1080 frame under llvmpipe: queue copy,
// download, the network on a 256 x 256 copy, the grid upload and the draw, each frame ending
// with a wait for the rasteriser. Beside it the floor of that work done directly: the frame
// read back with glReadPixels, resized, and the same ONNX model run by OpenCV's dnn module.
// Both on 4 threads (LP_NUM_THREADS = OpenCV threads) and the same frame; the model is the
// test model (global average pooling, one 1 x 1 convolution to 24,576 values) or the
// HDR-shaped network of the runtime's tests.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "Core/App/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Filters/Effect/HDRProFilter.h"
#include "Gfx/Gfx.h"
#include "TextureLoader/bench/gl_bench_support.h"
#include "hdrpro_models.h"
#include "vlm_test/test_support.h"

using namespace Oryol;
using namespace zelrender;

namespace {

constexpr int kThreads = 4;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Env {
  Env() : gl("zelrender_hdrpro_filter_bench", kThreads) {
    cv::setNumThreads(kThreads);
    pool = std::make_unique<RenderPassPool>(&ctx, 8);
    std::string log;
    models[0] = dir / "grid.onnx";
    models[1] = dir / "hdr_shaped.onnx";
    ok = orvo_test::WriteOnnxModel(hdrpro_test::GridModelScript(hdrpro_test::Grid::kMeans),
                                   models[0], &log) == 0 &&
         orvo_test::WriteOnnxModel(orvo_test::HdrShapedModelScript(), models[1], &log) == 0;
    // One frame of seeded noise in a pass, as the scene renderer hands it over.
    frame.create(kHeight, kWidth, CV_8UC4);
    cv::RNG rng(81);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    input = pool->FetchRenderPass(kWidth, kHeight, false, false, TextureWrapMode::ClampToEdge);
    glBindTexture(GL_TEXTURE_2D,
                  gfx().QueryResourceNativeInfo(input.passSetup.ColorAttachments[0].Texture).Texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                    frame.data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    gfx().ResetStateCache();
    output = pool->FetchRenderPass(kWidth, kHeight, false, false, TextureWrapMode::ClampToEdge);
  }
  Gfx& gfx() { return *ctx.gfx(); }

  vlm_test::TempDir dir{"hdrpro_bench"};
  std::string models[2];
  bool ok = false;
  zelrender_bench::OffscreenGlEnv gl;
  AppContext& ctx = gl.ctx;
  std::unique_ptr<RenderPassPool> pool;
  cv::Mat frame;
  RenderPassItem input, output;
};

Env& env() {
  static Env e;
  return e;
}

void BM_HDRProFilter(benchmark::State& state) {
  Env& e = env();
  if (!e.ok) {
    state.SkipWithError("python3-onnx is not installed");
    return;
  }
  HDRProFilter filter(CopyMode::DOUBLEBUFFER_COPY);
  filter.Init(&e.ctx);
  if (!filter.LoadModel(e.models[state.range(0)])) {
    state.SkipWithError("the model did not load");
    return;
  }
  const Id in = e.input.passSetup.ColorAttachments[0].Texture;
  // Builds the queue, the grid textures and the pipeline: the first frame's cost alone.
  filter.UpdateTextures({in}, {&e.input});
  filter.Draw(glm::vec4(0, 0, kWidth, kHeight), {&e.output}, PassAction::Clear());
  glFinish();
  for (auto _ : state) {
    filter.UpdateTextures({in}, {&e.input});
    filter.Draw(glm::vec4(0, 0, kWidth, kHeight), {&e.output}, PassAction::Clear());
    glFinish();
  }
  state.SetLabel(state.range(0) == 0 ? "test model" : "HDR-shaped network");
}

// The same frame read back, resized and run through the same model by OpenCV alone.
void BM_ReadBackAndDnnPeer(benchmark::State& state) {
  Env& e = env();
  if (!e.ok) {
    state.SkipWithError("python3-onnx is not installed");
    return;
  }
  cv::dnn::Net net = cv::dnn::readNetFromONNX(e.models[state.range(0)]);
  cv::Mat pixels(kHeight, kWidth, CV_8UC4);
  cv::Mat small, blob;
  net.setInput(cv::dnn::blobFromImage(cv::Mat(256, 256, CV_8UC3, cv::Scalar::all(0))),
               "lowres_input:0");
  net.forward("output_coefficients");  // the first run sets the network up
  for (auto _ : state) {
    e.gfx().ReadFrame(0, 0, kWidth, kHeight, PixelFormat::RGBA8, pixels.data, e.input.passId);
    cv::resize(pixels, small, cv::Size(256, 256), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(small, small, cv::COLOR_RGBA2RGB);
    blob = cv::dnn::blobFromImage(small, 1.0 / 255.0);
    net.setInput(blob, "lowres_input:0");
    cv::Mat out = net.forward("output_coefficients");
    benchmark::DoNotOptimize(out.data);
  }
  state.SetLabel(state.range(0) == 0 ? "test model" : "HDR-shaped network");
}

BENCHMARK(BM_HDRProFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBackAndDnnPeer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
