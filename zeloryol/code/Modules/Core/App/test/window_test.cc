// Window mode in a real (Xvfb) window: a plain QOpenGLWidget reports its context to the
// application's bridge and paints the locked front texture, while the render thread draws
// through Gfx into the bridge's back buffer. Commit and paint, the first size change, a
// resize that keeps the last frame scaled, update listeners, and the display variants.
#include <gtest/gtest.h>

#include <QImage>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLWidget>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Core/App/App.h"
#include "Core/private/qt/glQtBridge.h"
#include "Gfx/Gfx.h"
#include "Gfx/private/gl/glTable.h"
#include "app_test_env.h"
#include "window_app.h"

using namespace Oryol;
using Oryol::_priv::glQtBridge;
using app_test::Counter;
using app_test::ProcessEventsUntil;
using app_test::WindowApp;

namespace {

// The engine widget's part that these tests need: report the context and size, repaint on
// each commit, and copy the front texture through a frame buffer of the widget's own.
class TestView : public QOpenGLWidget, public glQtBridge::UpdateListener {
 public:
  explicit TestView(glQtBridge* bridge) : bridge_(bridge) {}
  ~TestView() override {
    bridge_->removeUpdateListener(this);
    makeCurrent();
    if (wrapper_ != 0) gl_.glDeleteFramebuffers(1, &wrapper_);
    doneCurrent();
  }
  void onUpdate() override {
    updates.Add();
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
  }
  int DeviceWidth() const { return int(std::lround(width() * devicePixelRatioF())); }
  int DeviceHeight() const { return int(std::lround(height() * devicePixelRatioF())); }
  Counter updates, framesPainted;

 protected:
  void initializeGL() override {
    gl_.initializeOpenGLFunctions();
    bridge_->addUpdateListener(this);
    bridge_->notifyGLInited(context(), DeviceWidth(), DeviceHeight(), devicePixelRatioF());
  }
  void resizeGL(int, int) override {
    bridge_->notifySizeChanged(DeviceWidth(), DeviceHeight(), devicePixelRatioF());
  }
  void paintGL() override {
    glQtBridge::FBOAttribute front;
    if (!bridge_->lockFrontFrameBuffer(front)) {
      gl_.glClearColor(0, 0, 0, 1);
      gl_.glClear(GL_COLOR_BUFFER_BIT);
      return;
    }
    if (wrapper_ == 0) gl_.glGenFramebuffers(1, &wrapper_);
    gl_.glBindFramebuffer(GL_FRAMEBUFFER, wrapper_);
    gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               front.texture, 0);
    gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, wrapper_);
    gl_.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    gl_.glBlitFramebuffer(0, 0, GLint(front.width), GLint(front.height), 0, 0, DeviceWidth(),
                          DeviceHeight(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_.glFlush();
    bridge_->unlockFrontFrameBuffer();
    framesPainted.Add();
  }

 private:
  glQtBridge* bridge_;
  QOpenGLFunctions_3_3_Core gl_;
  GLuint wrapper_ = 0;
};

class CountingListener : public glQtBridge::UpdateListener {
 public:
  void onUpdate() override { calls.Add(); }
  Counter calls;
};

struct Rgb {
  int r, g, b;
};
Rgb PixelAt(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return {qRed(p), qGreen(p), qBlue(p)};
}
void ExpectColour(const QImage& image, int x, int y, Rgb want) {
  const Rgb got = PixelAt(image, x, y);
  EXPECT_LE(std::abs(got.r - want.r), 1) << x << "," << y;
  EXPECT_LE(std::abs(got.g - want.g), 1) << x << "," << y;
  EXPECT_LE(std::abs(got.b - want.b), 1) << x << "," << y;
}
const Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0};

// Shows the view at the size and starts the application once the view has reported GL.
void ShowAndStart(TestView& view, WindowApp& app, int w, int h) {
  view.resize(w, h);
  view.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return app.bridge()->isGLInited(); }));
  app.StartMainLoop();
  app.inited.WaitFor(1);
  ASSERT_TRUE(app.gfx()->IsValid());
  app.running.WaitFor(1);  // the first Running tick has polled the size
}

TEST(WindowDisplay, CommitShowsTheFrameAndAResizeKeepsItScaled) {
  app_test::Log().Clear();
  WindowApp app(GfxSetup::Window(640, 400, "window"));
  TestView view(app.bridge());
  ShowAndStart(view, app, 320, 200);
  EXPECT_EQ(app_test::Log().Count("size changed, 640x400 => 320x200", Log::Level::Info), 1);
  EXPECT_EQ(app_test::Log().Count("size changed, 640x400"), 1);
  ASSERT_EQ(app.EventCount(), 1);
  EXPECT_EQ(app.LastEvent().displayAttrs.FramebufferWidth, 320);
  EXPECT_EQ(app.LastEvent().displayAttrs.FramebufferHeight, 200);

  // Before the first commit the view is black.
  QImage before = view.grabFramebuffer();
  ExpectColour(before, 10, 10, kBlack);

  app.DrawHalvesAndWait();
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.framesPainted.Get() >= 1; }));
  QImage shown = view.grabFramebuffer();
  ASSERT_EQ(shown.width(), 320);
  ExpectColour(shown, 10, 100, kRed);
  ExpectColour(shown, 150, 190, kRed);
  ExpectColour(shown, 170, 10, kBlue);
  ExpectColour(shown, 310, 100, kBlue);

  // The next tick after the resize rebuilds the buffers and scales the last frame.
  view.resize(480, 300);
  ASSERT_TRUE(ProcessEventsUntil([&] { return app.EventCount() == 2; }));
  EXPECT_EQ(app_test::Log().Count("size changed, 320x200 => 480x300"), 1);
  EXPECT_EQ(app.LastEvent().displayAttrs.FramebufferWidth, 480);
  EXPECT_EQ(app.commits.Get(), 1);
  QImage scaled = view.grabFramebuffer();
  ASSERT_EQ(scaled.width(), 480);
  ExpectColour(scaled, 10, 150, kRed);
  ExpectColour(scaled, 230, 290, kRed);
  ExpectColour(scaled, 250, 10, kBlue);
  ExpectColour(scaled, 470, 150, kBlue);

  // A new frame at the new size.
  app.DrawHalvesAndWait();
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.framesPainted.Get() >= 2; }));
  QImage redrawn = view.grabFramebuffer();
  ExpectColour(redrawn, 230, 150, kRed);
  ExpectColour(redrawn, 250, 150, kBlue);
  EXPECT_EQ(app_test::Log().Count("size changed"), 2);
  app.Quit();
}

TEST(WindowDisplay, UpdateListenersAreCalledOncePerCommit) {
  WindowApp app(GfxSetup::Window(64, 64, "listeners"));
  TestView view(app.bridge());
  ShowAndStart(view, app, 64, 64);
  CountingListener twice, never;
  app.bridge()->addUpdateListener(&twice);
  app.bridge()->addUpdateListener(&twice);
  app.bridge()->removeUpdateListener(&never);  // not registered: ignored
  app.DrawHalvesAndWait();
  app.DrawHalvesAndWait();
  EXPECT_EQ(twice.calls.Get(), 2);
  EXPECT_EQ(view.updates.Get(), 2);
  app.bridge()->removeUpdateListener(&twice);
  app.DrawHalvesAndWait();
  EXPECT_EQ(twice.calls.Get(), 2);
  EXPECT_EQ(view.updates.Get(), 3);
  app.Quit();
}

// The bridge's frame buffers follow the set-up: depth and stencil attachments and samples;
// a multisampled one is resolved into the texture the view shows.
struct DisplayCase {
  PixelFormat::Code depthFormat;
  int sampleCount;
  GLint depthObject;    // attachment object type on the default framebuffer
  GLint stencilObject;
  GLint samples;        // GL_SAMPLES of the default framebuffer
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << "depth format " << int(c.depthFormat) << ", " << c.sampleCount << " samples";
}

class WindowDisplayVariants : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(WindowDisplayVariants, AttachmentsAndTheShownPicture) {
  const DisplayCase c = GetParam();
  GfxSetup setup = GfxSetup::Window(96, 64, "variant");
  setup.DepthFormat = c.depthFormat;
  setup.SampleCount = c.sampleCount;
  WindowApp app(setup);
  TestView view(app.bridge());
  ShowAndStart(view, app, 96, 64);
  EXPECT_EQ(app.bridge()->displayParam().samples, c.sampleCount < 2 ? 0 : c.sampleCount);
  GLint depth = -1, stencil = -1, samples = -1;
  app.DrawHalvesAndWait([&] {
    using Oryol::_priv::glt;
    glt->GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &depth);
    glt->GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &stencil);
    glt->GetIntegerv(GL_SAMPLES, &samples);
  });
  EXPECT_EQ(depth, c.depthObject);
  EXPECT_EQ(stencil, c.stencilObject);
  EXPECT_EQ(samples, c.samples);
  ASSERT_TRUE(ProcessEventsUntil([&] { return view.framesPainted.Get() >= 1; }));
  QImage shown = view.grabFramebuffer();
  ExpectColour(shown, 5, 32, kRed);
  ExpectColour(shown, 90, 32, kBlue);
  app.Quit();
}

INSTANTIATE_TEST_SUITE_P(
    Displays, WindowDisplayVariants,
    ::testing::Values(
        DisplayCase{PixelFormat::DEPTHSTENCIL, 1, GL_RENDERBUFFER, GL_RENDERBUFFER, 0},
        DisplayCase{PixelFormat::DEPTH, 1, GL_RENDERBUFFER, GL_NONE, 0},
        DisplayCase{PixelFormat::None, 1, GL_NONE, GL_NONE, 0},
        DisplayCase{PixelFormat::DEPTHSTENCIL, 4, GL_RENDERBUFFER, GL_RENDERBUFFER, 4}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) {
      const DisplayCase& c = info.param;
      const char* depth = c.depthFormat == PixelFormat::DEPTHSTENCIL ? "DepthStencil"
                          : c.depthFormat == PixelFormat::DEPTH      ? "Depth"
                                                                     : "NoDepth";
      return std::string(depth) + "Samples" + std::to_string(c.sampleCount);
    });

}  // namespace
