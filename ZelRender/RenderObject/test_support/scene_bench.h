// Times a render object's scene drawn into an offscreen target, and the FFmpeg filter graph
// that is its peer: the objects' benchmarks.
#pragma once

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

#include "Gfx/Gfx.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/ffmpeg_graph.h"

namespace zelrender {
namespace test {

// Draws the holder's scene with its orthographic camera into a w x h RGBA target, `warmUp`
// frames first and then one per benchmark iteration, reading the picture back when asked;
// glFinish ends every frame so that the time is the drawing's; items are the target's pixels.
inline void TimeSceneFrames(benchmark::State& state, Oryol::Gfx& gfx, OffscreenScene& holder,
                            int w, int h, bool readBack, int warmUp, int threads) {
  using namespace Oryol;
  Scene& scene = holder.GetScene();
  Camera* camera = &holder.Ortho();
  scene.renderViewport_[0] = 0;
  scene.renderViewport_[1] = 0;
  scene.renderViewport_[2] = w;
  scene.renderViewport_[3] = h;
  const ResourceLabel label = gfx.PushResourceLabel();
  const Id target =
      gfx.CreateResource(TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None));
  const Id pass = gfx.CreateResource(PassSetup::From(target));
  gfx.PopResourceLabel();
  cv::Mat out(h, w, CV_8UC4);
  auto frame = [&] {
    gfx.BeginFrame();
    gfx.BeginPass(pass, PassAction::Clear(glm::vec4(0.0f)));
    scene.OnBeforeRender(camera, glm::vec4(0.0f, 0.0f, float(w), float(h)));
    scene.OnRender(camera);
    scene.OnAfterRender(camera);
    gfx.EndPass();
    if (readBack) gfx.ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data, pass);
    gfx.CommitFrame();
    glFinish();
  };
  for (int i = 0; i < warmUp; ++i) frame();
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(out.data);
  }
  gfx.DestroyResources(label);
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

// Runs the FFmpeg graph over `input` on `threads` threads, `warmUp` frames first and then one
// per benchmark iteration; items are the `pixels` of one output frame.
inline void TimeFilterGraph(benchmark::State& state, const std::string& filters,
                            const cv::Mat& input, int threads, int warmUp, int64_t pixels) {
  vlm_bench::FilterGraph graph(filters, {input}, threads);
  for (int i = 0; i < warmUp; ++i) graph.run();
  for (auto _ : state) graph.run();
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * pixels);
}

}  // namespace test
}  // namespace zelrender
