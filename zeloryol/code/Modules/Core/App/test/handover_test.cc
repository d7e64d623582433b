// The bridge's hand-over between a GUI thread and the render thread, without a widget (Qt's
// own event hand-over is invisible to ThreadSanitizer): the GUI side locks and unlocks the
// front buffer and reports sizes while the render thread draws, commits and rebuilds.
#include <gtest/gtest.h>

#include "app_test_env.h"
#include "window_app.h"

using namespace Oryol;
using Oryol::_priv::glQtBridge;
using app_test::WindowApp;

namespace {

TEST(BridgeHandOver, PaintsAndResizesWhileTheRenderThreadCommits) {
  WindowApp app(GfxSetup::Window(64, 48, "hand-over"));
  glQtBridge* bridge = app.bridge();
  bridge->notifyGLInited(app_test::ViewContext(), 64, 48, 1.0);
  app.StartMainLoop();
  app.inited.WaitFor(1);
  ASSERT_TRUE(app.gfx()->IsValid());

  const int frames = 40;
  for (int i = 0; i < frames; i++) {
    app.core()->Post([&app] { app.DrawHalves(); });
  }
  for (int i = 0; app.commits.Get() < frames; i++) {
    glQtBridge::FBOAttribute front;
    if (bridge->lockFrontFrameBuffer(front)) {
      EXPECT_NE(front.texture, 0u);
      EXPECT_GT(front.width, 0u);
      bridge->unlockFrontFrameBuffer();
    }
    if (i % 50 == 0) bridge->notifySizeChanged(64 + (i / 50) % 3 * 8, 48, 1.0);
  }
  app.commits.WaitFor(frames);
  bridge->notifySizeChanged(80, 60, 1.0);
  app.running.WaitFor(app.running.Get() + 2);  // a tick has polled the last size
  app.DrawHalvesAndWait();
  glQtBridge::FBOAttribute front;
  ASSERT_TRUE(bridge->lockFrontFrameBuffer(front));
  EXPECT_EQ(front.width, 80u);
  EXPECT_EQ(front.height, 60u);
  bridge->unlockFrontFrameBuffer();
  app.Quit();
}

TEST(BridgeHandOver, AnEmptyViewKeepsOnePixelBuffers) {
  // A collapsed view reports 0 x 0; GL cannot complete a frame buffer of that size.
  WindowApp app(GfxSetup::Window(32, 32, "empty"));
  glQtBridge* bridge = app.bridge();
  bridge->notifyGLInited(app_test::ViewContext(), 32, 32, 1.0);
  app.StartMainLoop();
  app.inited.WaitFor(1);
  ASSERT_TRUE(app.gfx()->IsValid());
  app.DrawHalvesAndWait();
  bridge->notifySizeChanged(0, 0, 1.0);
  app.running.WaitFor(app.running.Get() + 2);
  EXPECT_EQ(app.LastEvent().displayAttrs.FramebufferWidth, 0);
  glQtBridge::FBOAttribute front;
  ASSERT_TRUE(bridge->lockFrontFrameBuffer(front));  // the last frame, scaled down
  EXPECT_EQ(front.width, 1u);
  EXPECT_EQ(front.height, 1u);
  bridge->unlockFrontFrameBuffer();
  app.DrawHalvesAndWait();
  app.Quit();
}

}  // namespace
