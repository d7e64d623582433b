// The render capturer on an offscreen graphics layer (llvmpipe); a pass drawn by the window
// renderer stands for the window. The root model paints its lower half red and its upper half
// green, so the frames and the window show which way up the captured picture went.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Engine/Render/RenderPassPool.h"
#include "Gfx/Gfx.h"
#include "RenderModel/RenderModel.h"
#include "Renderer/RenderCapturer.h"
#include "Renderer/SceneRenderer.h"
#include "TextureLoader/Graphics.h"
#include "app_gfx_test.h"
#include "gfx_test_util.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace Oryol;

namespace zelrender {
namespace {

using Rgba = std::array<int, 4>;
const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};

constexpr int kWindow = 64;
constexpr int kCaptureWidth = 32;
constexpr int kCaptureHeight = 16;
// The capture fitted to the window: rows of the 2:1 band, counted from the bottom.
constexpr int kBandBottom = (kWindow - kWindow * kCaptureHeight / kCaptureWidth) / 2;
constexpr int kBandTop = kBandBottom + kWindow * kCaptureHeight / kCaptureWidth;

using gfx_test::SolidTexture;

// Green over the viewport, red over its lower half.
class TwoToneObject : public RenderObject {
 public:
  TwoToneObject() : RenderObject("two-tone", glm::vec3(0, 1, 0)) {}
  int OnRender(Camera*) override {
    const glm::vec4 v = GetViewport();
    Graphics::DrawOptions o;
    o.viewport = v;
    graphics_->DrawQuad(green_, o);
    o.viewport = glm::vec4(v.x, v.y, v.z, v.w / 2);
    graphics_->DrawQuad(red_, o);
    return 0;
  }

 protected:
  int InitRenderResource() override {
    graphics_ = std::make_unique<Graphics>(appContext_);
    green_ = SolidTexture(gfx(), kGreen);
    red_ = SolidTexture(gfx(), kRed);
    return 0;
  }

 private:
  Id green_, red_;
  std::unique_ptr<Graphics> graphics_;
};

class TwoToneModel : public RenderModel {
 public:
  TwoToneModel() : RenderModel(RenderModelType(RenderModelType::PLANE_FLAT)) {
    scene_->AddChild(std::make_shared<TwoToneObject>());
  }
};

class RenderCapturerTest : public gfx_test::AppGfxTest {
 protected:
  RenderCapturerTest() : AppGfxTest(kWindow) {}
  void SetUp() override {
    AppGfxTest::SetUp();
    if (HasFatalFailure()) return;
    model = std::make_shared<TwoToneModel>();
    model->Init(&ctx);
    windowPool = std::make_unique<RenderPassPool>(&ctx, 1);
    windowPass = windowPool->FetchRenderPass(kWindow, kWindow, false, false,
                                             TextureWrapMode::ClampToEdge);
    window = std::make_unique<SceneRenderer>();
    window->Init(&ctx, &windowPass);
  }
  void TearDown() override {
    TearDownGfx([&] {
      capturer.reset();
      window.reset();
      model.reset();
      if (windowPool) windowPool->ReturnRenderPass(windowPass);
      windowPool.reset();
    });
  }

  void MakeCapturer(int maxFrames, std::vector<int> formats = {AV_PIX_FMT_RGBA}) {
    capturer = std::make_unique<HybridRenderCapturer>();
    capturer->width_ = kCaptureWidth;
    capturer->height_ = kCaptureHeight;
    capturer->maxFrames_ = maxFrames;
    capturer->pixelFormats_ = std::move(formats);
    capturer->onFrame_ = [this](std::shared_ptr<AVFrame> f) { frames.push_back(std::move(f)); };
    capturer->Init(&ctx);
  }
  // One tick of the loop: the window painted blue, then the capturer in place of the window
  // renderer.
  void Tick() {
    gfx().BeginPass(windowPass.passId, PassAction::Clear(glm::vec4(0, 0, 1, 1)));
    gfx().EndPass();
    capturer->OnRender(glm::vec4(0, 0, kWindow, kWindow), window.get(), model);
  }
  // The window's pixel, rows counted from the bottom.
  Rgba WindowPixel(int x, int y) {
    std::vector<uint8_t> px(4);
    gfx().ReadFrame(x, y, 1, 1, PixelFormat::RGBA8, px.data(), windowPass.passId);
    return {px[0], px[1], px[2], px[3]};
  }
  static Rgba FramePixel(const AVFrame& f, int x, int row) {
    const uint8_t* p = f.data[0] + row * f.linesize[0] + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  static void ExpectNear(const Rgba& got, const Rgba& want, const std::string& where) {
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], want[i], 2) << where << " channel " << i;
  }
  // An RGBA frame of the capture size: upper rows green, lower rows red.
  static void ExpectCapturedPicture(const AVFrame& f) {
    ASSERT_EQ(f.format, AV_PIX_FMT_RGBA);
    ASSERT_EQ(f.width, kCaptureWidth);
    ASSERT_EQ(f.height, kCaptureHeight);
    ExpectNear(FramePixel(f, 3, 1), kGreen, "frame top");
    ExpectNear(FramePixel(f, kCaptureWidth - 2, kCaptureHeight / 2 - 2), kGreen, "frame upper");
    ExpectNear(FramePixel(f, 3, kCaptureHeight - 2), kRed, "frame bottom");
    ExpectNear(FramePixel(f, kCaptureWidth - 2, kCaptureHeight / 2 + 1), kRed, "frame lower");
  }

  std::shared_ptr<RenderModel> model;
  std::unique_ptr<RenderPassPool> windowPool;
  RenderPassItem windowPass;
  std::unique_ptr<SceneRenderer> window;
  std::unique_ptr<HybridRenderCapturer> capturer;
  std::vector<std::shared_ptr<AVFrame>> frames;
};

TEST_F(RenderCapturerTest, CapturesUpToMaxFramesAndDrawsTheWindowUnlessOnlyOne) {
  const struct {
    int maxFrames;
    int ticks;
    bool windowDrawn;
    std::vector<bool> validAfter;
  } cases[] = {
      {3, 3, true, {true, true, false}},
      {1, 1, false, {false}},
      {0, 4, true, {true, true, true, true}},  // until removed by other means
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxFrames);
    frames.clear();
    MakeCapturer(c.maxFrames);
    ASSERT_TRUE(capturer->Inited());
    EXPECT_TRUE(capturer->IsValid());
    for (int tick = 0; tick < c.ticks; tick++) {
      SCOPED_TRACE(tick);
      Tick();
      ASSERT_EQ(frames.size(), size_t(tick + 1));
      ASSERT_TRUE(frames.back());
      ExpectCapturedPicture(*frames.back());
      if (c.windowDrawn) {
        // The captured picture fitted to the square window (a 2:1 band across its middle),
        // the right way up.
        ExpectNear(WindowPixel(5, kBandBottom + 3), kRed, "window bottom");
        ExpectNear(WindowPixel(kWindow - 5, kWindow / 2 - 4), kRed, "window lower");
        ExpectNear(WindowPixel(5, kBandTop - 4), kGreen, "window top");
        ExpectNear(WindowPixel(kWindow - 5, kWindow / 2 + 4), kGreen, "window upper");
      } else {
        ExpectNear(WindowPixel(5, 5), kBlue, "window bottom kept");
        ExpectNear(WindowPixel(kWindow - 5, kWindow - 5), kBlue, "window top kept");
      }
      EXPECT_EQ(capturer->IsValid(), c.validAfter[tick]);
      EXPECT_EQ(capturer->FrameCount(), tick + 1);
    }
    // Every frame is a frame of its own.
    for (size_t i = 1; i < frames.size(); i++) EXPECT_NE(frames[i], frames[i - 1]);
    capturer.reset();
  }
}

TEST_F(RenderCapturerTest, FramesComeFromTheAllocatorWhenOneIsSet) {
  MakeCapturer(2, {AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGBA, AV_PIX_FMT_NV12});
  std::vector<std::array<int, 3>> asked;
  std::vector<std::shared_ptr<AVFrame>> handed;
  capturer->frameAllocator_ = [&](int w, int h, int format) {
    asked.push_back({w, h, format});
    std::shared_ptr<AVFrame> f(av_frame_alloc(), [](AVFrame* p) { av_frame_free(&p); });
    f->width = w;
    f->height = h;
    f->format = format;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 32), 0);
    handed.push_back(f);
    return f;
  };
  Tick();
  Tick();
  ASSERT_EQ(asked.size(), 2u);
  // The first wanted format that the reader writes.
  EXPECT_EQ(asked[0], (std::array<int, 3>{kCaptureWidth, kCaptureHeight, AV_PIX_FMT_RGBA}));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], handed[0]);
  EXPECT_EQ(frames[1], handed[1]);
  ExpectCapturedPicture(*frames[1]);
  EXPECT_FALSE(capturer->IsValid());
}

// The pixel-buffer reader hands on its own buffer for the VideoToolbox format.
TEST_F(RenderCapturerTest, AHardwareFormatMakesNoFrameOfItsOwn) {
  MakeCapturer(1, {AV_PIX_FMT_VIDEOTOOLBOX});
  Tick();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(frames[0]);
  EXPECT_EQ(frames[0]->format, AV_PIX_FMT_VIDEOTOOLBOX);
  EXPECT_EQ(frames[0]->width, kCaptureWidth);
  EXPECT_EQ(frames[0]->height, kCaptureHeight);
}

// Init again replaces the pass, renderer, reader and display model; the count goes on.
TEST_F(RenderCapturerTest, ASecondInitReplacesItsObjects) {
  MakeCapturer(3);
  Tick();
  capturer->Init(&ctx);
  Tick();
  EXPECT_TRUE(capturer->IsValid());
  Tick();
  EXPECT_FALSE(capturer->IsValid());
  ASSERT_EQ(frames.size(), 3u);
  ExpectCapturedPicture(*frames[2]);
  ExpectNear(WindowPixel(5, kBandTop - 4), kGreen, "window top");
}

}  // namespace
}  // namespace zelrender
