// The demo's picture as the X server shows it, and a 100-pixel drag that moves the quad by as
// much. The input clock is the test's, so the drag's timing (and so whether it flings) is fixed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include <atomic>
#include <cstdlib>

#include "Core/private/qt/OryolWidget.h"
#include "Input/InputClock.h"
#include "app_test_env.h"
#include "demo_app.h"

namespace {

using engine_demo::DemoApp;

// Stands still unless the test adds to it; atomic so that another thread may read it.
std::atomic<int64_t> nowUs{1000000};
Oryol::TimePoint TestNow() { return Oryol::TimePoint(nowUs.load()); }

QImage Expected(int quadX, int quadY) {
  QImage img(640, 480, QImage::Format_RGB32);
  img.fill(qRgb(engine_demo::kClear[0], engine_demo::kClear[1], engine_demo::kClear[2]));
  const int half = engine_demo::kQuadSize / 2;
  for (int y = 0; y < engine_demo::kQuadSize; y++) {
    for (int x = 0; x < engine_demo::kQuadSize; x++) {
      // Picks the texel by quadrant, 64 pixels to a side: x = 70, y = 10 gives index 0 + 1, green.
      // Hard edges match the demo's nearest filtering.
      const uint8_t* t = engine_demo::kTexels[(y >= half ? 2 : 0) + (x >= half ? 1 : 0)];
      img.setPixel(quadX + x, quadY + y, qRgb(t[0], t[1], t[2]));
    }
  }
  return img;
}

// Pixels differing by more than 2 in any channel.
int Mismatches(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); y++) {
    for (int x = 0; x < a.width(); x++) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // The comparison adds 0 or 1, so a pixel counts once however many channels differ. Bounds
      // come from a, so b must be at least as large.
      n += std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
           std::abs(qBlue(p) - qBlue(q)) > 2;
    }
  }
  return n;
}

QImage GrabFromServer(QWidget& w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPoint origin = w.mapToGlobal(QPoint(0, 0));
  // Grabs the whole screen and cuts the widget out by its global position, so the pixels are the
  // server's and not a fresh rendering by the widget.
  return screen->grabWindow(0).toImage().copy(QRect(origin, QSize(640, 480))).convertToFormat(
      QImage::Format_RGB32);
}

// The first column of the given row whose red channel is full, or -1.
int FirstRedColumn(const QImage& img, int row) {
  for (int x = 0; x < img.width(); x++) {
    const QRgb p = img.pixel(x, row);
    // Red is the top-left texel only, so on a row through the quad's upper half the first hit is
    // its left edge. White fails on green, and the clear colour on red.
    if (qRed(p) > 250 && qGreen(p) < 5 && qBlue(p) < 5) return x;
  }
  return -1;
}

TEST(EngineDemoTest, PictureFromTheServerAndADrag) {
  // Installed before the app exists, so that no input is timed by the real clock.
  Oryol::SetInputClock(&TestNow);
  DemoApp app(640, 480);
  Oryol::OryolWidget widget(nullptr, Qt::FramelessWindowHint);
  widget.setRenderer(&app);
  widget.resize(640, 480);
  widget.move(0, 0);
  widget.show();
  ASSERT_TRUE(app_test::ProcessEventsUntil(
      [&] { return app.AppContext()->PlatformData()->bridge->isGLInited(); }));
  app.StartMainLoop();
  const QImage expected = Expected(engine_demo::kQuadStart, engine_demo::kQuadStart);
  QImage shot;
  // Grabs again until the picture matches, because a committed frame may not have reached the
  // screen yet.
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] {
    if (app.Frames() < 3) return false;
    shot = GrabFromServer(widget);
    return Mismatches(shot, expected) == 0;
  })) << Mismatches(shot, expected) << " pixels differ";
  shot.save("engine_demo_screenshot.png");

  // 100 px to the right in 10 steps 10 ms apart, then a 100 ms rest: no fling.
  auto send = [&](QEvent::Type type, int x, Qt::MouseButton b, Qt::MouseButtons held) {
    const QPointF p(x, 100);
    QMouseEvent e(type, p, p, p, b, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &e);
  };
  send(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
  for (int i = 1; i <= 10; i++) {
    // The clock moves before each event is sent, which puts the moves 10 ms apart however slowly
    // the test runs.
    nowUs += 10000;
    send(QEvent::MouseMove, 100 + 10 * i, Qt::NoButton, Qt::LeftButton);
  }
  nowUs += 100000;
  send(QEvent::MouseButtonRelease, 200, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(app_test::ProcessEventsUntil([&] {
    // The cheap check on the app's position comes before any grab. While no red is found the
    // column is -1, which keeps the wait going.
    if (app.QuadX() < engine_demo::kQuadStart + 99) return false;
    shot = GrabFromServer(widget);
    return FirstRedColumn(shot, engine_demo::kQuadStart + 10) >= engine_demo::kQuadStart + 98;
  })) << app.QuadX() << " " << FirstRedColumn(shot, engine_demo::kQuadStart + 10);
  shot.save("engine_demo_after_drag.png");
  EXPECT_EQ(app.Flings(), 0);
  EXPECT_NEAR(FirstRedColumn(shot, engine_demo::kQuadStart + 10) - engine_demo::kQuadStart, 100,
              2);
  // Compares the whole picture with the quad at 164, 64, so a vertical shift or remains at the old
  // place would fail too.
  EXPECT_EQ(Mismatches(shot, Expected(engine_demo::kQuadStart + 100, engine_demo::kQuadStart)),
            0);

  widget.removeRenderer();
  app.Quit();
  // The clock is global to the process, so it is handed back once the app has been told to quit.
  Oryol::SetInputClock(nullptr);
}

}  // namespace
