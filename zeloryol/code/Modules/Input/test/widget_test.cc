// The engine widget in a real Xvfb window over an application drawing through Gfx: attaching
// before and after show, black before the first commit, the paint of a committed frame, input
// events through the bridge to the engine devices, and the selection regions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPushButton>
#include <QWheelEvent>

#include <future>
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

// Channels are 0 to 255 ints, so ExpectColour can subtract them and get a negative difference.
struct Rgb {
  int r, g, b;
};
// Compares each channel with a tolerance of 1, so 254 passes for a wanted 255 and 253 does not.
// The checks are EXPECTs: a wrong pixel is reported with its coordinates and the test runs on.
void ExpectColour(const QImage& image, int x, int y, Rgb want) {
  const QRgb p = image.pixel(x, y);
  EXPECT_LE(std::abs(qRed(p) - want.r), 1) << x << "," << y;
  EXPECT_LE(std::abs(qGreen(p) - want.g), 1) << x << "," << y;
  EXPECT_LE(std::abs(qBlue(p) - want.b), 1) << x << "," << y;
}
const Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0};

// Needs a widget whose GL is already reported to the bridge, as the callers wait for isGLInited
// first. The graphics are checked after `inited`, and the return comes only after `running`, so
// callers can draw or post right away. A failing ASSERT leaves this helper, not the calling test.
void StartApp(WindowApp& app) {
  app.StartMainLoop();
  app.inited.WaitFor(1);
  ASSERT_TRUE(app.gfx()->IsValid());
  app.running.WaitFor(1);
}

// Runs fn on the render thread and waits, keeping the GUI thread's events flowing.
void OnRenderThread(App& app, std::function<void()> fn) {
  std::atomic<bool> done{false};
  // The lambda refers to fn and done in this stack frame, so it must have run before the function
  // returns. `done` is set after fn, and being atomic it also makes fn's writes visible to the GUI
  // thread.
  app.core()->Post([&] {
    fn();
    done = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
}

TEST(OryolWidgetTest, AttachBeforeShowPaintsCommittedFrames) {
  app_test::Log().Clear();
  WindowApp app(GfxSetup::Window(320, 200, "widget"));
  {
    // The inner block destroys the widget while the application still exists, so the destructor's
    // log line can be counted before Quit.
    OryolWidget widget;
    EXPECT_EQ(widget.focusPolicy(), Qt::StrongFocus);
    widget.setRenderer(&app);
    EXPECT_FALSE(app.bridge()->isGLInited());
    widget.resize(320, 200);
    widget.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return app.bridge()->isGLInited(); }));
    // The log was cleared at the start of the test, so the exact count covers this widget alone.
    EXPECT_EQ(app_test::Log().Count("resizeGL: 320x200, device pixel ratio: 1.00"), 1);
    EXPECT_EQ(app.AppContext()->PlatformData()->shareContext, widget.context()->shareContext());
    StartApp(app);

    ExpectColour(widget.grabFramebuffer(), 10, 10, kBlack);  // nothing committed yet
    app.DrawHalvesAndWait();
    // The commit's onUpdate queues the repaint.
    QImage shown;
    // One grab could come before the queued repaint, so grabbing repeats until the left half turns
    // red. Black has a red value of 0, which makes 200 a clear divide between the old picture and
    // the new.
    ASSERT_TRUE(ProcessEventsUntil([&] {
      shown = widget.grabFramebuffer();
      return qRed(shown.pixel(10, 100)) > 200;
    }));
    ExpectColour(shown, 10, 100, kRed);
    ExpectColour(shown, 310, 100, kBlue);
    app.DrawHalvesAndWait();
    // Column 150 is still left of the middle at 160, so it has to be red.
    ExpectColour(widget.grabFramebuffer(), 150, 190, kRed);  // the second wrapper

    // A committed frame was on show until here. Without a renderer the paint goes back to black
    // instead of keeping that frame.
    widget.removeRenderer();
    ExpectColour(widget.grabFramebuffer(), 10, 100, kBlack);
  }
  EXPECT_EQ(app_test::Log().Count("destruct oryol widget"), 1);
  app.Quit();
}

// Neither application starts its main loop: attaching, detaching and the bridge's GL state are all
// checked from the GUI thread.
TEST(OryolWidgetTest, AttachAfterShowAndSetRendererWhileAttached) {
  WindowApp app(GfxSetup::Window(200, 100, "widget"));
  WindowApp other(GfxSetup::Window(200, 100, "other"));
  OryolWidget widget;
  widget.resize(200, 100);
  widget.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return widget.isValid(); }));
  ASSERT_TRUE(ProcessEventsUntil([&] { return app_test::Log().Count("resizeGL: 200x100") > 0; }));
  widget.setRenderer(&app);  // GL ready: reported at once, share context published
  EXPECT_TRUE(app.bridge()->isGLInited());
  EXPECT_EQ(app.AppContext()->PlatformData()->shareContext, widget.context()->shareContext());
  app_test::Log().Clear();
  // `app` is still attached here, so this call takes it off and leaves `other` unattached, as its
  // bridge shows. The next call finds no renderer and attaches `other`. Switching applications
  // therefore takes two calls.
  widget.setRenderer(&other);  // only detaches
  EXPECT_EQ(app_test::Log().Count("remove renderer"), 1);
  EXPECT_FALSE(other.bridge()->isGLInited());
  widget.setRenderer(&other);
  EXPECT_TRUE(other.bridge()->isGLInited());
  widget.removeRenderer();
  // The same ratio after a screen change does nothing.
  app_test::Log().Clear();
  // Called directly with the window still on its screen, so the ratio is equal to the stored one.
  // The log is cleared first because showing the widget has already written resizeGL lines.
  widget.onScreenChanged();
  EXPECT_EQ(app_test::Log().Count("resizeGL"), 0);
}

// Qt events on the widget reach the engine's devices on the render thread.
TEST(OryolWidgetTest, EventsReachTheEngineInput) {
  WindowApp app(GfxSetup::Window(200, 100, "input"));
  OryolWidget widget;
  widget.setRenderer(&app);
  widget.resize(200, 100);
  widget.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return app.bridge()->isGLInited(); }));
  StartApp(app);
  Input input;
  // Guards `events`, which the subscriber fills on the render thread and the test reads on the GUI
  // thread.
  std::mutex m;
  std::vector<InputEvent> events;
  // Setup and Discard of the input both go through the render thread, where its events are
  // delivered.
  OnRenderThread(app, [&] {
    input.Setup(app.AppContext());
    input.SubscribeEvents([&](const InputEvent& e) {
      std::lock_guard<std::mutex> lock(m);
      events.push_back(e);
    });
  });
  // sendEvent calls the widget's handlers before it returns, so the events enter the bridge in the
  // order written here. `held` is the button state after the event: a press includes its own
  // button, a release does not.
  auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(type, p, p, p, b, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &e);
  };
  send(QEvent::MouseButtonPress, QPointF(10.4, 20.6), Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, QPointF(30.2, 20.6), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, QPointF(30.2, 20.6), Qt::LeftButton, Qt::NoButton);
  // The back button adds nothing to the expected list below, so a press of it must be dropped on
  // the way.
  send(QEvent::MouseButtonPress, QPointF(1, 1), Qt::BackButton, Qt::BackButton);
  // Qt counts 120 units of angle delta for one wheel notch, so 240 arrives as a scroll of 2.
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&widget, &wheel);
  QKeyEvent f13(QEvent::KeyPress, Qt::Key_F13, Qt::NoModifier);
  QApplication::sendEvent(&widget, &f13);
  // An empty task works as a barrier: it is queued behind the tasks of the events sent above, so
  // once it has run they have been delivered.
  OnRenderThread(app, [] {});
  {
    std::lock_guard<std::mutex> lock(m);
    std::vector<int> types;
    for (const InputEvent& e : events) types.push_back(e.Type);
    // The drag adds pan events to the raw ones, and each follows the mouse event that caused it:
    // the move gives PanBegin, the release gives PanEnd.
    EXPECT_EQ(types, (std::vector<int>{InputEvent::MouseButtonDown, InputEvent::MouseMove,
                                       InputEvent::PanBegin, InputEvent::MouseButtonUp,
                                       InputEvent::PanEnd, InputEvent::MouseScroll,
                                       InputEvent::KeyDown}));
    // An ASSERT, because the indexing below would run past the end of a shorter list. Entry 2 is
    // PanBegin, and its start is the press point (10.4, 20.6) rounded to (10, 21), not the point
    // moved to.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_FLOAT_EQ(events[2].TouchStartPosition[0].x, 10);
    EXPECT_FLOAT_EQ(events[2].TouchStartPosition[0].y, 21);
    EXPECT_FLOAT_EQ(events[5].Scroll.y, 2);
    EXPECT_EQ(events[6].KeyCode, 82);
  }
  // The subscriber refers to locals of this test, so the input is discarded before they go and
  // while the render thread still runs tasks.
  OnRenderThread(app, [&] { input.Discard(); });
  app.Quit();
}

// Selection is tested on a widget with no renderer attached: mouse events, rectangles and region
// buttons all stay on the GUI thread.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widget.resize(300, 200);
    widget.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return widget.isValid(); }));
    widget.setSelectionEnabled(true);
  }
  void Mouse(QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(p), QPointF(p), QPointF(p), b, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &e);
  }
  // Leaves the left button down, so a test can look at the selection in mid-drag. The caller sends
  // the release itself.
  void Drag(QPoint from, QPoint to) {
    Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  }
  OryolWidget widget;
};

TEST_F(SelectionTest, ModesAndClipping) {
  int changes = 0;
  QObject::connect(&widget, &OryolWidget::selectedRectChanged, [&] { changes++; });
  struct Case {
    int mode;
    QRect region;
    QPoint press, drag;
    QRect want;
  };
  // QRect built from two points includes both corners. In the first case the drag goes left of the
  // press, and the corners are sorted to columns 5..10 and rows 10..20. In modes 1 and 0 the press
  // point leaves no trace in the result: row 40 lies 9 above the middle row 49, and the wanted
  // rows 40..57 are 2 * 9 = 18 rows.
  const Case cases[] = {
      {2, QRect(0, 0, 100, 100), QPoint(10, 10), QPoint(5, 20), QRect(QPoint(5, 10), QPoint(10, 20))},
      // mode 1: from x to the right edge, rows symmetric about the middle (cy = 49).
      {1, QRect(0, 0, 100, 100), QPoint(10, 10), QPoint(30, 40), QRect(QPoint(30, 40), QPoint(99, 57))},
      // mode 0: from the left edge to L + x.
      {0, QRect(0, 0, 100, 100), QPoint(10, 10), QPoint(30, 40), QRect(QPoint(0, 40), QPoint(30, 57))},
      // A selection that would leave the region is clipped to it.
      {2, QRect(0, 0, 100, 100), QPoint(50, 50), QPoint(99, 0), QRect(QPoint(50, 0), QPoint(99, 50))},
  };
  for (const Case& c : cases) {
    // Setting the same name again replaces the region and mode of the case before. The counter is
    // reset after it, so just the drag counts: one change for the press and one for the move.
    widget.setSelectionRegion("r", c.region, c.mode);
    changes = 0;
    Drag(c.press, c.drag);
    EXPECT_EQ(widget.selectedRect("r"), c.want) << c.mode;
    EXPECT_EQ(changes, 2);
    ASSERT_NE(widget.regionButton("r"), nullptr);
    EXPECT_FALSE(widget.regionButton("r")->isHidden());
    EXPECT_EQ(widget.regionButton("r")->geometry(), c.want);
    Mouse(QEvent::MouseButtonRelease, c.drag, Qt::LeftButton, Qt::NoButton);
    // The release ends the current region but keeps the selected rectangle, which the checks after
    // the loop rely on.
    EXPECT_TRUE(widget.currentRegion().isEmpty());
  }
  // A move with the right button, or after the release, is dropped.
  const QRect kept = widget.selectedRect("r");
  Mouse(QEvent::MouseMove, QPoint(60, 60), Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, QPoint(60, 60), Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(widget.selectedRect("r"), kept);
  // Disabled: presses in the region do not select.
  widget.setSelectionEnabled(false);
  Drag(QPoint(10, 10), QPoint(20, 20));
  EXPECT_EQ(widget.selectedRect("r"), kept);
}

// Mapping works in both directions: a drag in "left" fills "right", and a press in "right" clears
// "left". Rows carry over unchanged, while columns are mirrored.
TEST_F(SelectionTest, AutoMapMirrorsIntoThePartner) {
  widget.setSelectionRegion("left", QRect(0, 0, 100, 100), 2);
  widget.setSelectionRegion("right", QRect(150, 0, 100, 100), 2);
  widget.setAutoMap(true, "left", "right");
  Drag(QPoint(10, 20), QPoint(30, 40));
  EXPECT_EQ(widget.selectedRect("left"), QRect(QPoint(10, 20), QPoint(30, 40)));
  // 10..30 from the left edge becomes 10..30 from the partner's right edge (249).
  EXPECT_EQ(widget.selectedRect("right"), QRect(QPoint(219, 20), QPoint(239, 40)));
  EXPECT_FALSE(widget.regionButton("right")->isHidden());
  Mouse(QEvent::MouseButtonRelease, QPoint(30, 40), Qt::LeftButton, Qt::NoButton);

  // A press alone clears the partner's selection.
  Mouse(QEvent::MouseButtonPress, QPoint(200, 50), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(widget.selectedRect("left").isNull());
  EXPECT_TRUE(widget.regionButton("left")->isHidden());
  Mouse(QEvent::MouseButtonRelease, QPoint(200, 50), Qt::LeftButton, Qt::NoButton);

  app_test::Log().Clear();
  widget.setSelectionRegion("lonely", QRect(0, 150, 10, 10), 2);
  // Auto mapping is still on, but this region belongs to no pair. The press and the move each log
  // that, which makes two lines.
  Drag(QPoint(5, 155), QPoint(6, 156));
  EXPECT_EQ(app_test::Log().Count("no map selection for lonely"), 2);
  widget.removeSelectionRegion("lonely");
  EXPECT_EQ(widget.regionButton("lonely"), nullptr);
}

}  // namespace
