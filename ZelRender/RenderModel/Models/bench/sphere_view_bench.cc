// The sphere view of a 3840 x 1920 panorama drawn into 1920 x 1080 at a 95 degree vertical
// field of view on llvmpipe, beside FFmpeg's v360 filter making the same flat view (bilinear)
// on the same picture and thread count. Each GPU iteration draws the model and waits for the
// GPU (glFinish); both sides are warmed up once.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include "Core/App/AppContext.h"
#include "Core/Core.h"
#include "Core/private/qt/PlatformSetup.h"
#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderModel/BaseCameraController.h"
#include "RenderModel/Models/SphereRenderModel.h"
#include "test_support/render_object_test_support.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr int kThreads = 4;
constexpr int SW = 3840, SH = 1920, DW = 1920, DH = 1080;
constexpr float kFovDegrees = 95.0f;
constexpr float kPi = 3.14159265358979f;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  std::abort();
}

// One setup shared by both benchmarks. The order matters: the application exists before the
// platform's second stage, graphics before resources, and Init before textures, because the model
// checks for it.
struct Env {
  Env() {
    // A fixed rasteriser thread count so runs compare; set before the first GL screen.
    setenv("LP_NUM_THREADS", std::to_string(kThreads).c_str(), 1);
    PlatformSetupStage0();
    // QGuiApplication keeps referring to argc and argv, so they are static and outlive it.
    static int argc = 1;
    static char name[] = "zelrender_render_models_bench";
    static char* argv[] = {name, nullptr};
    app.reset(new QGuiApplication(argc, argv));
    PlatformSetupStage1(app.get());
    ctx.core()->Setup();
    ctx.gfx()->Setup(GfxSetup::Offscreen(nullptr, nullptr));
    picture = cv::Mat(SH, SW, CV_8UC3);
    // The fixed seed gives the same noise in each run; the upper bound is exclusive, so bytes
    // range from 0 to 255.
    cv::RNG(1).fill(picture, cv::RNG::UNIFORM, 0, 256);
    controller = std::make_shared<BaseCameraController>();
    controller->SetFov(kFovDegrees * kPi / 180.0f);
    // In radians: 0.3 is about 17.19 degrees and 0.2 about 11.46, the angles V360 gets with the
    // sign reversed.
    controller->SetYaw(0.3f);
    controller->SetPitch(0.2f);
    model = std::make_shared<SphereRenderModel>(
        RenderModelType(RenderModelType::SPHERE_EQUIRECTANGULAR), controller, false);
    model->Init(&ctx);
    texture = zt::MediaTextureFromMat(*ctx.gfx(), picture, "RGB");
    model->UpdateMediaTextures({zt::FrameOf({texture})}, vlm::IdxTimed(0.0));
    const Id target = ctx.gfx()->CreateResource(
        TextureSetup::RenderTarget2D(DW, DH, PixelFormat::RGBA8, PixelFormat::None));
    item.passId = ctx.gfx()->CreateResource(PassSetup::From(target));
    item.action = PassAction::Clear(glm::vec4(0.0f));
  }

  // The pass item is attached only for the draw. Waiting before the function returns keeps the GPU
  // work inside the measured time.
  void Frame() {
    Gfx& gfx = *ctx.gfx();
    model->SetRenderPassItem(&item);
    gfx.BeginFrame();
    model->RenderScene(glm::vec4(0, 0, DW, DH));
    gfx.WaitFinish();
    gfx.CommitFrame();
    model->SetRenderPassItem(nullptr);
  }

  std::unique_ptr<QGuiApplication> app;
  AppContext ctx;
  cv::Mat picture;
  std::shared_ptr<BaseCameraController> controller;
  std::shared_ptr<SphereRenderModel> model;
  std::shared_ptr<MediaTexture> texture;
  RenderPassTarget item;
};

// Built on the first call, which the benchmarks make before their timed loops.
Env& E() {
  static Env* env = new Env;  // lives until the process ends, with the Qt application
  return *env;
}

// v360 from the equirectangular picture to the same flat view, on its own planar format.
class V360 {
 public:
  V360(const cv::Mat& rgb, int threads) {
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_GBRP;
    frame_->width = rgb.cols;
    frame_->height = rgb.rows;
    if (av_frame_get_buffer(frame_, 0) < 0) Fail("av_frame_get_buffer");
    for (int r = 0; r < rgb.rows; ++r) {
      const uchar* in = rgb.ptr<uchar>(r);
      // GBRP stores green, blue and red in that order, so red goes to plane 2. Rows start at
      // multiples of linesize, which can exceed the width through padding.
      uchar* g = frame_->data[0] + r * frame_->linesize[0];
      uchar* b = frame_->data[1] + r * frame_->linesize[1];
      uchar* red = frame_->data[2] + r * frame_->linesize[2];
      for (int c = 0; c < rgb.cols; ++c) {
        red[c] = in[3 * c];
        g[c] = in[3 * c + 1];
        b[c] = in[3 * c + 2];
      }
    }
    out_ = av_frame_alloc();
    graph_ = avfilter_graph_alloc();
    // Set before the filters are created, so that the limit applies to them.
    graph_->nb_threads = threads;
    const std::string args =
        "video_size=" + std::to_string(rgb.cols) + "x" + std::to_string(rgb.rows) +
        ":pix_fmt=" + std::to_string(AV_PIX_FMT_GBRP) + ":time_base=1/25:pixel_aspect=1/1";
    // Dividing by 360 halves the angle and turns it into radians in one step. The tangent is then
    // scaled by the aspect: tan(47.5 degrees) is about 1.091, times 1920/1080 about 1.940, so the
    // horizontal field is about 125.5 degrees. The product is a float before DH divides it, so no
    // integer division occurs.
    const float hfov =
        2.0f * std::atan(std::tan(kFovDegrees * kPi / 360.0f) * DW / DH) * 180.0f / kPi;
    const std::string options =
        "input=e:output=flat:yaw=-17.19:pitch=-11.46:h_fov=" + std::to_string(hfov) +
        ":v_fov=" + std::to_string(kFovDegrees) + ":w=" + std::to_string(DW) +
        ":h=" + std::to_string(DH) + ":interp=line";
    // The chain stops at the first failure. Links need the created filters and the configuration
    // needs the links, so it comes last.
    if (avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                     nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&v360_, avfilter_get_by_name("v360"), "v360", options.c_str(),
                                     nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph_) < 0 ||
        avfilter_link(src_, 0, v360_, 0) < 0 || avfilter_link(v360_, 0, sink_, 0) < 0 ||
        avfilter_graph_config(graph_, nullptr) < 0) {
      Fail("v360 graph");
    }
  }
  ~V360() {
    // Freeing the graph also frees its filters, so the three contexts aren't freed on their own.
    avfilter_graph_free(&graph_);
    av_frame_free(&frame_);
    av_frame_free(&out_);
  }
  void Run() {
    // Timestamps rise by one per run. KEEP_REF leaves frame_ its reference, so the same picture
    // can be sent again.
    frame_->pts = pts_++;
    if (av_buffersrc_add_frame_flags(src_, frame_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersink_get_frame(sink_, out_) < 0) {
      Fail("v360 frame");
    }
    // Drops the output buffers, so out_ can take the next frame and memory doesn't grow.
    av_frame_unref(out_);
  }

 private:
  AVFrame* frame_ = nullptr;
  AVFrame* out_ = nullptr;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* src_ = nullptr;
  AVFilterContext* v360_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int64_t pts_ = 0;
};

void BM_SphereModel_3840x1920_To_1920x1080_Fov95(benchmark::State& state) {
  Env& e = E();
  e.Frame();  // warm-up: programs, pipelines, the upload
  for (auto _ : state) e.Frame();
}
// Wall time is used because the drawing runs on other threads too, which the calling thread's CPU
// time would miss.
BENCHMARK(BM_SphereModel_3840x1920_To_1920x1080_Fov95)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FFmpegV360Flat_3840x1920_To_1920x1080_Fov95(benchmark::State& state) {
  Env& e = E();
  // The graph is built anew for each call of this function, outside the timed loop.
  V360 v360(e.picture, kThreads);
  v360.Run();  // warm-up: the filter builds its maps on the first frame
  for (auto _ : state) v360.Run();
}
BENCHMARK(BM_FFmpegV360Flat_3840x1920_To_1920x1080_Fov95)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
