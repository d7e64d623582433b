// The plane and remap-plane objects on llvmpipe beside their CPU peers on the same input and
// thread count: a 3840 x 1920 picture drawn at 1920 x 960 against cv::resize INTER_AREA, and
// through a 1920 x 960 remap table against cv::remap INTER_LINEAR. Each GPU iteration binds
// the frame, draws and waits for the GPU (glFinish). The CPU side alone (bind and draw of one
// object, without the GPU's work) is timed on a small target.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/PlaneRenderObject.h"
#include "test_support/render_object_test_support.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr int kThreads = 4;
constexpr int SW = 3840, SH = 1920, DW = 1920, DH = 960;

struct Env {
  Env() {
    // A fixed rasteriser thread count so runs compare; set before the first GL screen.
    setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    cv::setNumThreads(kThreads);
    PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "zelrender_render_object_bench";
    static char* argv[] = {name, nullptr};
    app.reset(new QGuiApplication(argc, argv));
    PlatformSetupStage1(app.get());
    ctx.core()->Setup();
    ctx.gfx()->Setup(GfxSetup::Offscreen(nullptr, nullptr));
    source = cv::Mat(SH, SW, CV_8UC3);
    cv::RNG(1).fill(source, cv::RNG::UNIFORM, 0, 256);
    cv::cvtColor(source, sourceRgba, cv::COLOR_RGB2RGBA);
    texture = zt::MediaTextureFromMat(*ctx.gfx(), source, "RGB");
    map = cv::Mat(DH, DW, CV_32FC2);
    for (int y = 0; y < DH; y++) {
      for (int x = 0; x < DW; x++) {
        map.at<cv::Vec2f>(y, x) = cv::Vec2f(float(x) * 2.0f + 1.0f + 20.0f * std::sin(y * 0.01f),
                                            float(y) * 2.0f + 1.0f + 20.0f * std::cos(x * 0.01f));
      }
    }
    std::vector<uint8_t> bytes(map.total() * 8);
    memcpy(bytes.data(), map.data, bytes.size());
    table = std::make_shared<ImageCPUData>(ImageCPUData::Usage::RemapMap, DW, DH, std::move(bytes));
    scene = std::make_unique<zt::OffscreenScene>(&ctx);
    plane = std::make_shared<PlaneRenderObject>(1.0f, 1.0f, ImageLayout(), "PlaneRenderObject");
    remap = std::make_shared<ReMapPlaneRenderObject>(1.0f, 1.0f, ImageLayout(),
                                                     "ReMapPlaneRenderObject");
    scene->Add(plane);
    scene->Add(remap);
  }

  // Binds a new frame record and draws the scene with only `visible` shown into the pass;
  // returns the seconds spent in the object's update and render steps.
  double Frame(Oryol::Id pass, int w, int h, TextureRenderObject* visible, bool withTable,
               bool finish) {
    Gfx& gfx = *ctx.gfx();
    auto frame = zt::FrameOf({texture});
    if (withTable) frame->AddSideData(table);
    plane->visible_ = visible == plane.get();
    remap->visible_ = visible == remap.get();
    Scene& s = scene->GetScene();
    s.renderViewport_[2] = w;
    s.renderViewport_[3] = h;
    gfx.BeginFrame();
    gfx.BeginPass(pass, PassAction::Clear(glm::vec4(0.0f)));
    const auto start = std::chrono::steady_clock::now();
    visible->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0));
    s.OnBeforeRender(&scene->Ortho(), glm::vec4(0, 0, w, h));
    s.OnRender(&scene->Ortho());
    s.OnAfterRender(&scene->Ortho());
    const auto end = std::chrono::steady_clock::now();
    gfx.EndPass();
    if (finish) gfx.WaitFinish();
    gfx.CommitFrame();
    return std::chrono::duration<double>(end - start).count();
  }

  Oryol::Id Pass(int w, int h) {
    Gfx& gfx = *ctx.gfx();
    const Id target =
        gfx.CreateResource(TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None));
    return gfx.CreateResource(PassSetup::From(target));
  }

  std::unique_ptr<QGuiApplication> app;
  AppContext ctx;
  cv::Mat source, sourceRgba, map;
  std::shared_ptr<MediaTexture> texture;
  std::shared_ptr<ImageCPUData> table;
  std::unique_ptr<zt::OffscreenScene> scene;
  std::shared_ptr<PlaneRenderObject> plane;
  std::shared_ptr<ReMapPlaneRenderObject> remap;
};

Env& E() {
  static Env* env = new Env;  // lives until the process ends, with the Qt application
  return *env;
}

void BM_PlaneObject_3840x1920_To_1920x960(benchmark::State& state) {
  Env& e = E();
  const Id pass = e.Pass(DW, DH);
  e.Frame(pass, DW, DH, e.plane.get(), false, true);  // warm-up: programs, upload paths
  for (auto _ : state) e.Frame(pass, DW, DH, e.plane.get(), false, true);
}
BENCHMARK(BM_PlaneObject_3840x1920_To_1920x960)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvResizeInterArea_3840x1920_To_1920x960(benchmark::State& state) {
  Env& e = E();
  cv::Mat out;
  cv::resize(e.sourceRgba, out, cv::Size(DW, DH), 0, 0, cv::INTER_AREA);
  for (auto _ : state) {
    cv::resize(e.sourceRgba, out, cv::Size(DW, DH), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CvResizeInterArea_3840x1920_To_1920x960)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemapObject_1920x960Table(benchmark::State& state) {
  Env& e = E();
  const Id pass = e.Pass(DW, DH);
  e.Frame(pass, DW, DH, e.remap.get(), true, true);
  for (auto _ : state) e.Frame(pass, DW, DH, e.remap.get(), true, true);
}
BENCHMARK(BM_RemapObject_1920x960Table)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvRemapLinear_1920x960Table(benchmark::State& state) {
  Env& e = E();
  cv::Mat out;
  for (auto _ : state) {
    cv::remap(e.sourceRgba, out, e.map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CvRemapLinear_1920x960Table)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU side of one object's update and draw (binding the frame, the render steps that
// issue its draw call), the pass and the GPU's work excluded.
void BM_PlaneObjectCpuSide(benchmark::State& state) {
  Env& e = E();
  const Id pass = e.Pass(8, 8);
  e.Frame(pass, 8, 8, e.plane.get(), false, true);
  for (auto _ : state) state.SetIterationTime(e.Frame(pass, 8, 8, e.plane.get(), false, true));
}
BENCHMARK(BM_PlaneObjectCpuSide)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
