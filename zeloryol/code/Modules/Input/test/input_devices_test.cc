/*
 * Checks the mouse and keyboard devices, the event dispatcher and the Input facade on one thread,
 * without Qt events. The fixture points both devices at one dispatcher whose subscriber records
 * the events in order; the tests call the device handlers directly and compare the sequence, the
 * fields and the device state. A fake clock moves only when a test advances it, which makes event
 * times exact. The facade test uses an AppContext instead and runs the post-run loop by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Core/App/AppContext.h"
#include "Input/Input.h"
#include "Input/InputClock.h"
#include "Input/private/inputDevices.h"
#include "Input/private/qt/qtInputMgr.h"

namespace {

using Oryol::InputEvent;
using Oryol::MouseButton;
using Oryol::TimePoint;
using Oryol::_priv::inputDispatcher;
using Oryol::_priv::keyboardDevice;
using Oryol::_priv::mouseDevice;

// In microseconds. It lives outside the fixture because the clock is installed as a plain
// function, which cannot capture state.
std::atomic<int64_t> fakeNowUs{0};
TimePoint FakeNow() { return TimePoint(fakeNowUs.load()); }

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is shared by all tests of the fixture, so each one starts again from 1 second.
    fakeNowUs = 1000000;
    Oryol::SetInputClock(&FakeNow);
    mouse.dispatcher = &dispatcher;
    keyboard.dispatcher = &dispatcher;
    dispatcher.subscribeEvents([this](const InputEvent& e) { events.push_back(e); });
  }
  // The installed clock outlives the fixture, so it is taken out for tests that do not set their
  // own.
  void TearDown() override { Oryol::SetInputClock(nullptr); }
  std::vector<int> Types() const {
    std::vector<int> t;
    for (const InputEvent& e : events) t.push_back(e.Type);
    return t;
  }
  void Advance(int ms) { fakeNowUs += ms * 1000; }

  inputDispatcher dispatcher;
  mouseDevice mouse;
  keyboardDevice keyboard;
  std::vector<InputEvent> events;
};

// The press is at 1.000 s and the release at 1.030 s. The first move opens the pan, the second
// continues it, and the release ends it and adds a fling.
TEST_F(DevicesTest, LeftDragPansAndFlings) {
  mouse.onButtonDown(MouseButton::Left, 100, 100);
  Advance(10);
  mouse.onPosMov(110, 100);
  Advance(10);
  mouse.onPosMov(130, 100);
  Advance(10);
  mouse.onButtonUp(MouseButton::Left, 150, 100);
  ASSERT_EQ(Types(), (std::vector<int>{InputEvent::MouseButtonDown, InputEvent::MouseMove,
                                       InputEvent::PanBegin, InputEvent::MouseMove,
                                       InputEvent::PanMove, InputEvent::MouseButtonUp,
                                       InputEvent::PanEnd, InputEvent::Fling}));
  EXPECT_EQ(events[0].Button, MouseButton::Left);
  // A move names no button, even while the left one is held.
  EXPECT_EQ(events[1].Button, MouseButton::InvalidMouseButton);
  EXPECT_FLOAT_EQ(events[1].Movement.x, 10);
  EXPECT_FLOAT_EQ(events[2].TouchPosition[0].x, 110);
  EXPECT_FLOAT_EQ(events[2].TouchStartPosition[0].x, 100);
  // Movement is the step since the previous position, 130 - 110, not the distance from the press.
  EXPECT_FLOAT_EQ(events[4].TouchMovement[0].x, 20);
  EXPECT_FLOAT_EQ(events[6].TouchPosition[0].x, 150);
  const InputEvent& fling = events[7];
  EXPECT_FLOAT_EQ(fling.FlingStartPosition[0].x, 100);
  EXPECT_FLOAT_EQ(fling.FlingEndPosition[0].x, 150);
  EXPECT_FLOAT_EQ(fling.TouchPosition[0].x, 150);  // the PanEnd fields stay
  // 50 px in 30 ms averages about 1667 px/s; the bound leaves room for the filter's weighting.
  EXPECT_GT(fling.Velocity.x, 1000.0f);
  EXPECT_FLOAT_EQ(fling.Velocity.y, 0.0f);
  // The start of 1000000 plus three advances of 10 ms.
  EXPECT_EQ(fling.Time.getRaw(), 1030000);
  EXPECT_FLOAT_EQ(fling.Scale, 1.0f);
  EXPECT_FALSE(mouse.panning);
}

TEST_F(DevicesTest, ClicksRightDragsAndCancel) {
  // A click without movement.
  mouse.onButtonDown(MouseButton::Left, 5, 5);
  // The pan opens on a move, not on the press, so a plain click yields no pan events.
  mouse.onButtonUp(MouseButton::Left, 5, 5);
  EXPECT_EQ(Types(), (std::vector<int>{InputEvent::MouseButtonDown, InputEvent::MouseButtonUp}));
  events.clear();
  // Right-button drags never pan.
  mouse.onButtonDown(MouseButton::Right, 5, 5);
  mouse.onPosMov(50, 5);
  mouse.onPosMov(90, 5);
  mouse.onButtonUp(MouseButton::Right, 90, 5);
  EXPECT_EQ(Types(), (std::vector<int>{InputEvent::MouseButtonDown, InputEvent::MouseMove,
                                       InputEvent::MouseMove, InputEvent::MouseButtonUp}));
  events.clear();
  // A left press while a pan is open cancels it first.
  mouse.onButtonDown(MouseButton::Left, 0, 0);
  mouse.onPosMov(10, 0);
  ASSERT_TRUE(mouse.panning);
  events.clear();
  mouse.onButtonDown(MouseButton::Left, 20, 0);
  EXPECT_EQ(Types(), (std::vector<int>{InputEvent::PanCancel, InputEvent::MouseButtonDown}));
  // The cancel event shows neither the last move at 10 nor the new press at 20.
  EXPECT_FLOAT_EQ(events[0].TouchPosition[0].x, 0);
  // The new press already sets the next pan's start, but the pan stays closed until a move
  // follows.
  EXPECT_FLOAT_EQ(mouse.panStartPosition.x, 20);
  EXPECT_FALSE(mouse.panning);
}

TEST_F(DevicesTest, PerFrameResetKeepsHeldState) {
  // The manager's setup does this in the program; the fixture has no manager.
  mouse.attached = true;
  mouse.onButtonDown(MouseButton::Left, 1, 1);
  mouse.onPosMov(4, 5);
  mouse.onScroll(0, 2);
  EXPECT_EQ(mouse.buttonState(MouseButton::Left), mouseDevice::Down | mouseDevice::Pressed);
  mouse.reset();
  // Down lasts until the per-frame reset, while Pressed stays for as long as the button is held.
  EXPECT_EQ(mouse.buttonState(MouseButton::Left), mouseDevice::Pressed);
  EXPECT_FLOAT_EQ(mouse.movement.x, 0);
  EXPECT_FLOAT_EQ(mouse.scroll.y, 0);
  EXPECT_FLOAT_EQ(mouse.position.x, 4);
  EXPECT_TRUE(mouse.panning);
  mouse.onButtonUp(MouseButton::Left);
  EXPECT_EQ(mouse.buttonState(MouseButton::Left), mouseDevice::Up);

  keyboard.onKeyDown(19);
  keyboard.onKeyDown(0);
  keyboard.onKeyUp(20);
  // A release is recorded even for a key that was never down, such as 20 here.
  EXPECT_TRUE(keyboard.keyDown(19) && keyboard.keyPressed(19) && keyboard.keyUp(20));
  keyboard.reset();
  EXPECT_TRUE(keyboard.keyPressed(19));
  EXPECT_FALSE(keyboard.keyDown(19) || keyboard.keyUp(20));
  ASSERT_GE(events.size(), 3u);
  // The last three events are 19 down, 0 down and 20 up, so the second to last is key 0.
  EXPECT_EQ(events[events.size() - 2].KeyCode, 0);  // unknown keys still arrive
}

TEST(InputDispatcherTest, SubscriptionIds) {
  inputDispatcher d;
  std::vector<int> seen;
  const int a = d.subscribeEvents([&](const InputEvent&) { seen.push_back(1); });
  const int b = d.subscribeEvents([&](const InputEvent&) { seen.push_back(2); });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  d.notifyEvent(InputEvent());
  d.unsubscribeEvents(a);
  // Removing an unknown id has no effect on the other subscribers.
  d.unsubscribeEvents(99);
  d.notifyEvent(InputEvent());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
  // Ids are not reused: 1 is free again, yet the next one is 3.
  EXPECT_EQ(d.subscribeEvents([](const InputEvent&) {}), 3);
  d.notifyPointerLock(InputEvent());  // no handler: nothing
}

TEST(InputFacadeTest, SetupDiscardAndContextLink) {
  Oryol::AppContext ctx;
  ctx.core()->Setup();
  {
    Oryol::Input input;
    EXPECT_FALSE(input.IsValid());
    input.Setup(&ctx);
    EXPECT_TRUE(input.IsValid());
    EXPECT_EQ(Oryol::Input::ForContext(&ctx), &input);
    std::vector<int> types;
    input.SubscribeEvents([&](const InputEvent& e) { types.push_back(e.Type); });
    input.manager()->mouse.onPosMov(3, 4);
    EXPECT_FLOAT_EQ(input.MousePosition().y, 4);
    EXPECT_TRUE(input.manager()->mouse.attached && input.manager()->keyboard.attached);
    // The post-run loop resets the devices after each frame.
    ctx.core()->PostRunLoop()->Run();
    EXPECT_FLOAT_EQ(input.manager()->mouse.movement.x, 0);
    input.Discard();
    EXPECT_FALSE(input.IsValid());
    // Discard keeps the link between context and input; it goes when the input is destroyed at the
    // end of this block.
    EXPECT_EQ(Oryol::Input::ForContext(&ctx), &input);
  }
  EXPECT_EQ(Oryol::Input::ForContext(&ctx), nullptr);
  ctx.core()->Discard();
}

}  // namespace
