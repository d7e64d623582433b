// The Qt input manager between real Qt events and the devices: events handed to the GL bridge
// on this (GUI) thread reach the devices on a render thread running the core's looper.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Memory.h"
#include "Core/private/qt/glQtBridge.h"
#include "Input/Input.h"
#include "Input/InputClock.h"
#include "Input/private/qt/qtInputMgr.h"

namespace {

using Oryol::InputEvent;
using Oryol::_priv::glQtBridge;
using Oryol::_priv::qtInputMgr;
typedef glQtBridge::MouseEventType MouseType;

// Each reading is 10 ms after the previous one.
std::atomic<int64_t> tickUs{0};
Oryol::TimePoint SteppingNow() { return Oryol::TimePoint(tickUs.fetch_add(10000) + 10000); }

// A render thread running the core's looper for one context whose platform data holds a bridge.
class RenderThread {
 public:
  RenderThread() {
    ctx.AssignPlatformData(Oryol::Memory::New<Oryol::PlatformData>());
    ctx.PlatformData()->bridge = &bridge;
    std::promise<void> started;
    thread = std::thread([this, &started] {
      ctx.core()->Setup();
      started.set_value();
      ctx.core()->RunEventLoop();
      ctx.core()->Discard();
    });
    started.get_future().wait();
  }
  ~RenderThread() {
    ctx.core()->Post([this] { ctx.core()->QuitEventLoop(); });
    thread.join();
  }
  // Runs fn on the render thread after everything posted before, and waits for it.
  void Run(std::function<void()> fn) {
    std::promise<void> done;
    ctx.core()->Post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  glQtBridge bridge;
  Oryol::AppContext ctx;
  std::thread thread;
};

class QtInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tickUs = 0;
    Oryol::SetInputClock(&SteppingNow);
    rt.Run([this] {
      input.Setup(&rt.ctx);
      input.SubscribeEvents([this](const InputEvent& e) { events.push_back(e); });
    });
  }
  void TearDown() override {
    rt.Run([this] { input.Discard(); });
    Oryol::SetInputClock(nullptr);
  }
  void Mouse(MouseType type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type == MouseType::Move ? QEvent::MouseMove : QEvent::MouseButtonPress, pos,
                  pos, pos, button, held, Qt::NoModifier);
    rt.bridge.notifyMouseEvent(type, &e);
  }
  void Key(glQtBridge::KeyEventType type, int key) {
    QKeyEvent e(type == glQtBridge::KeyEventType::Press ? QEvent::KeyPress : QEvent::KeyRelease,
                key, Qt::NoModifier);
    rt.bridge.notifyKeyEvent(type, &e);
  }
  void Wheel(QPoint angle) {
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    rt.bridge.notifyMouseEvent(MouseType::Wheel, reinterpret_cast<QMouseEvent*>(&e));
  }
  // The events delivered so far, read on the render thread.
  std::vector<InputEvent> Take() {
    std::vector<InputEvent> out;
    rt.Run([&] { out.swap(events); });
    return out;
  }
  static std::vector<int> Types(const std::vector<InputEvent>& ev) {
    std::vector<int> t;
    for (const InputEvent& e : ev) t.push_back(e.Type);
    return t;
  }

  RenderThread rt;
  Oryol::Input input;
  std::vector<InputEvent> events;  // render thread
};

TEST_F(QtInputTest, LeftDragPansThenFlings) {
  Mouse(MouseType::Press, QPointF(100.4, 99.6), Qt::LeftButton, Qt::LeftButton);
  Mouse(MouseType::Move, QPointF(110, 100), Qt::NoButton, Qt::LeftButton);
  Mouse(MouseType::Move, QPointF(130, 100), Qt::NoButton, Qt::LeftButton);
  Mouse(MouseType::Release, QPointF(130, 100), Qt::LeftButton, Qt::NoButton);
  const std::vector<InputEvent> ev = Take();
  ASSERT_EQ(Types(ev), (std::vector<int>{InputEvent::MouseButtonDown, InputEvent::MouseMove,
                                         InputEvent::PanBegin, InputEvent::MouseMove,
                                         InputEvent::PanMove, InputEvent::MouseButtonUp,
                                         InputEvent::PanEnd, InputEvent::Fling}));
  EXPECT_FLOAT_EQ(ev[2].TouchStartPosition[0].x, 100);  // rounded on the GUI thread
  EXPECT_FLOAT_EQ(ev[2].TouchStartPosition[0].y, 100);
  EXPECT_FLOAT_EQ(ev[4].TouchMovement[0].x, 20);
  EXPECT_GT(ev[7].Velocity.x, 0.0f);
  EXPECT_FLOAT_EQ(ev[7].FlingEndPosition[0].x, 130);
}

TEST_F(QtInputTest, ButtonsWheelAndCancel) {
  // A left press while a pan is open cancels it first.
  Mouse(MouseType::Press, QPointF(0, 0), Qt::LeftButton, Qt::LeftButton);
  Mouse(MouseType::Move, QPointF(10, 0), Qt::NoButton, Qt::LeftButton);
  Take();
  Mouse(MouseType::Press, QPointF(10, 0), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(Types(Take()), (std::vector<int>{InputEvent::PanCancel, InputEvent::MouseButtonDown}));
  Mouse(MouseType::Release, QPointF(10, 0), Qt::LeftButton, Qt::NoButton);
  Take();

  // Right-button drags move without a pan; back and forward presses are dropped.
  Mouse(MouseType::Press, QPointF(0, 0), Qt::RightButton, Qt::RightButton);
  Mouse(MouseType::Move, QPointF(30, 0), Qt::NoButton, Qt::RightButton);
  Mouse(MouseType::Release, QPointF(30, 0), Qt::RightButton, Qt::NoButton);
  Mouse(MouseType::Press, QPointF(0, 0), Qt::BackButton, Qt::BackButton);
  Mouse(MouseType::Move, QPointF(5, 0), Qt::NoButton, Qt::BackButton);
  Mouse(MouseType::Release, QPointF(5, 0), Qt::ForwardButton, Qt::NoButton);
  Mouse(MouseType::DoubleClick, QPointF(5, 0), Qt::MiddleButton, Qt::MiddleButton);
  std::vector<InputEvent> ev = Take();
  ASSERT_EQ(Types(ev), (std::vector<int>{InputEvent::MouseButtonDown, InputEvent::MouseMove,
                                         InputEvent::MouseButtonUp, InputEvent::MouseMove,
                                         InputEvent::MouseDoubleClick}));
  EXPECT_EQ(ev[0].Button, Oryol::MouseButton::Right);
  EXPECT_EQ(ev[4].Button, Oryol::MouseButton::Middle);

  Wheel(QPoint(0, 240));
  Wheel(QPoint(0, 0));
  Wheel(QPoint(-60, 0));
  ev = Take();
  ASSERT_EQ(Types(ev), (std::vector<int>{InputEvent::MouseScroll, InputEvent::MouseScroll}));
  EXPECT_FLOAT_EQ(ev[0].Scroll.x, 0);
  EXPECT_FLOAT_EQ(ev[0].Scroll.y, 2);
  EXPECT_FLOAT_EQ(ev[1].Scroll.x, -0.5f);

  // The post-run loop's reset after a frame.
  Mouse(MouseType::Press, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton);
  Mouse(MouseType::Move, QPointF(4, 1), Qt::NoButton, Qt::LeftButton);
  rt.Run([this] {
    rt.ctx.core()->PostRunLoop()->Run();
    Oryol::_priv::mouseDevice& m = input.manager()->mouse;
    EXPECT_FLOAT_EQ(m.movement.x, 0);
    EXPECT_EQ(m.buttonState(Oryol::MouseButton::Left), Oryol::_priv::mouseDevice::Pressed);
  });
}

TEST_F(QtInputTest, KeyTable) {
  struct Row {
    int qt;
    int code;
  };
  std::vector<Row> rows = {
      {Qt::Key_Space, 1},       {Qt::Key_Apostrophe, 2},   {Qt::Key_Comma, 3},
      {Qt::Key_Minus, 108},     {Qt::Key_Period, 105},     {Qt::Key_Slash, 6},
      {Qt::Key_Semicolon, 17},  {Qt::Key_Equal, 111},      {Qt::Key_BracketLeft, 45},
      {Qt::Key_Backslash, 46},  {Qt::Key_BracketRight, 47}, {Qt::Key_QuoteLeft, 48},
      {Qt::Key_Escape, 51},     {Qt::Key_Return, 52},      {Qt::Key_Enter, 110},
      {Qt::Key_Tab, 53},        {Qt::Key_Backspace, 54},   {Qt::Key_Insert, 55},
      {Qt::Key_Delete, 56},     {Qt::Key_Right, 57},       {Qt::Key_Left, 58},
      {Qt::Key_Down, 59},       {Qt::Key_Up, 60},          {Qt::Key_PageUp, 61},
      {Qt::Key_PageDown, 62},   {Qt::Key_Home, 63},        {Qt::Key_End, 64},
      {Qt::Key_CapsLock, 65},   {Qt::Key_ScrollLock, 66},  {Qt::Key_NumLock, 67},
      {Qt::Key_Print, 68},      {Qt::Key_Pause, 69},       {Qt::Key_division, 106},
      {Qt::Key_Asterisk, 107},  {Qt::Key_Multi_key, 107},  {Qt::Key_Plus, 109},
      {Qt::Key_Shift, 116},     {Qt::Key_Control, 117},    {Qt::Key_Alt, 118},
      {Qt::Key_Super_L, 115},   {Qt::Key_Super_R, 119},    {Qt::Key_Menu, 120},
      {Qt::Key_Meta, 0},        {Qt::Key_unknown, 0},      {Qt::Key_AsciiTilde, 0}};
  for (int i = 0; i < 10; i++) rows.push_back({Qt::Key_0 + i, 95 + i});
  for (int i = 0; i < 26; i++) rows.push_back({Qt::Key_A + i, 19 + i});
  for (int i = 0; i < 25; i++) rows.push_back({Qt::Key_F1 + i, 70 + i});
  for (const Row& r : rows) EXPECT_EQ(qtInputMgr::mapKey(r.qt), r.code) << std::hex << r.qt;
  // Every engine code is reachable but 49 and 50 and the first codes of the doubly written
  // keys: the ten digits, minus, period, equal, shift, control and alt (enter stays on Return).
  std::vector<bool> seen(121, false);
  for (const Row& r : rows) seen[r.code] = true;
  int reached = 0;
  for (bool s : seen) reached += s ? 1 : 0;
  EXPECT_EQ(reached, 121 - 2 - 16);

  // Through real key events: F13 and a key without a row, down and up.
  Key(glQtBridge::KeyEventType::Press, Qt::Key_F13);
  Key(glQtBridge::KeyEventType::Press, Qt::Key_Meta);
  Key(glQtBridge::KeyEventType::Release, Qt::Key_Meta);
  const std::vector<InputEvent> ev = Take();
  ASSERT_EQ(Types(ev), (std::vector<int>{InputEvent::KeyDown, InputEvent::KeyDown,
                                         InputEvent::KeyUp}));
  EXPECT_EQ(ev[0].KeyCode, 82);
  EXPECT_EQ(ev[1].KeyCode, 0);
  EXPECT_EQ(ev[2].KeyCode, 0);
}

TEST(QtInputScaleTest, DevicePositionsRoundHalvesAway) {
  struct Case {
    QPointF logical;
    double ratio;
    float x, y;
  };
  const Case cases[] = {{QPointF(10.4, 20.6), 2.0, 20, 42},
                        {QPointF(10.4, 20.6), 1.0, 10, 21},
                        {QPointF(3, 5), 1.5, 5, 8},  // 4.5 and 7.5 round away from zero
                        {QPointF(-3, 0), 1.5, -5, 0}};
  for (const Case& c : cases) {
    QMouseEvent e(QEvent::MouseButtonPress, c.logical, c.logical, c.logical, Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    float x, y;
    qtInputMgr::scalePosition(e.pos().x(), e.pos().y(), c.ratio, &x, &y);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

// A GUI thread floods the bridge while the render thread sets the input up and discards it:
// no closure reaches a discarded manager, and nothing is delivered after a discard.
TEST(QtInputDiscardTest, FloodDuringSetupAndDiscard) {
  RenderThread rt;
  std::atomic<bool> stop{false};
  std::atomic<int> lateDeliveries{0};
  std::atomic<bool> discarded{true};
  std::atomic<int> floods{0};
  std::thread gui([&] {
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 4), QPointF(3, 4), QPointF(3, 4),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    while (!stop.load()) {
      rt.bridge.notifyMouseEvent(MouseType::Move, &move);
      rt.bridge.notifyKeyEvent(glQtBridge::KeyEventType::Press, &key);
      floods++;
    }
  });
  // The flood is running before the first round, and rounds go on past 200 until one event
  // got through (a loaded machine may not schedule the flooding thread for a while).
  while (floods.load() == 0) std::this_thread::yield();
  int delivered = 0;
  for (int i = 0; i < 200 || (delivered == 0 && i < 100000); i++) {
    Oryol::Input input;
    rt.Run([&] {
      input.Setup(&rt.ctx);
      discarded = false;
      input.SubscribeEvents([&](const InputEvent&) {
        if (discarded.load()) lateDeliveries++;
        delivered++;
      });
    });
    rt.Run([&] {
      input.Discard();
      discarded = true;
    });
  }
  // Closures still queued from the last round run now, against the freed manager.
  rt.Run([] {});
  stop = true;
  gui.join();
  EXPECT_EQ(lateDeliveries.load(), 0);
  EXPECT_GT(delivered, 0);
}

}  // namespace
