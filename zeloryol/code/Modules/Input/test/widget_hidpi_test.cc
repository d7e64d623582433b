// The engine widget at device pixel ratio 2: device sizes reported to the bridge, the paint's
// blit to the whole device area, and mouse positions scaled when the render thread runs them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "Core/App/App.h"
#include "Core/private/qt/OryolWidget.h"
#include "Input/Input.h"
#include "app_test_env.h"
#include "window_app.h"

using namespace Oryol;
using app_test::ProcessEventsUntil;
using app_test::WindowApp;

namespace {

// Before the test environment builds the Qt application.
const int kScaled = setenv("QT_SCALE_FACTOR", "2", 1);

TEST(OryolWidgetHiDpiTest, DeviceSizesBlitAndScaledPositions) {
  ASSERT_EQ(kScaled, 0);
  app_test::Log().Clear();
  WindowApp app(GfxSetup::Window(1600, 1200, "hidpi"));
  OryolWidget widget;
  widget.setRenderer(&app);
  widget.resize(800, 600);
  widget.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return app.bridge()->isGLInited(); }));
  EXPECT_EQ(widget.storedDevicePixelRatio(), 2.0);
  EXPECT_EQ(app_test::Log().Count("resizeGL: 800x600, device pixel ratio: 2.00"), 1);
  int w = 0, h = 0;
  double ratio = 0;
  app.bridge()->getFrameBufferSize(&w, &h, &ratio);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(h, 1200);
  EXPECT_EQ(ratio, 2.0);

  app.StartMainLoop();
  app.inited.WaitFor(1);
  ASSERT_TRUE(app.gfx()->IsValid());
  app.running.WaitFor(1);
  app.DrawHalvesAndWait();
  QImage shown;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    shown = widget.grabFramebuffer();
    return qRed(shown.pixel(10, 600)) > 200;
  }));
  ASSERT_EQ(shown.width(), 1600);
  ASSERT_EQ(shown.height(), 1200);
  // The left half red, the right half blue, corner to corner.
  EXPECT_GT(qRed(shown.pixel(0, 0)), 250);
  EXPECT_GT(qRed(shown.pixel(799, 1199)), 250);
  EXPECT_GT(qBlue(shown.pixel(800, 0)), 250);
  EXPECT_GT(qBlue(shown.pixel(1599, 1199)), 250);

  Input input;
  std::mutex m;
  std::vector<InputEvent> events;
  std::atomic<bool> ready{false};
  app.core()->Post([&] {
    input.Setup(app.AppContext());
    input.SubscribeEvents([&](const InputEvent& e) {
      std::lock_guard<std::mutex> lock(m);
      events.push_back(e);
    });
    ready = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return ready.load(); }));
  const QPointF p(10.4, 20.6);
  QMouseEvent press(QEvent::MouseButtonPress, p, p, p, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
  std::atomic<bool> done{false};
  Vec2f pos;
  app.core()->Post([&] {
    pos = input.MousePosition();
    input.Discard();
    done = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Type, InputEvent::MouseButtonDown);
  }
  // (10.4, 20.6) rounds to (10, 21) on the GUI thread, then doubles on the render thread.
  EXPECT_FLOAT_EQ(pos.x, 20);
  EXPECT_FLOAT_EQ(pos.y, 42);
  app.Quit();
}

}  // namespace
