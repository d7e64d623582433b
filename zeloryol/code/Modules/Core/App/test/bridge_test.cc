// The GL bridge's hand-over points that need no display: input events and their listener,
// the front-buffer lock before any frame, a stray unlock, and later reports of the view.
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <atomic>
#include <chrono>
#include <thread>

#include "Core/App/App.h"
#include "Core/private/qt/glQtBridge.h"
#include "app_test_env.h"

using namespace Oryol;
using Oryol::_priv::glQtBridge;
using app_test::Counter;

namespace {

// Counts the calls and keeps the kind and pointer of the latest event. Only the counters are
// locked; the plain fields may be read once no other thread is delivering events, so the
// two-thread test reads the counters alone.
class RecordingListener : public glQtBridge::InputEventListener {
 public:
  void onMouseEvent(glQtBridge::MouseEventType type, QMouseEvent* event) override {
    lastMouse = int(type);
    lastMouseEvent = event;
    mouse.Add();
  }
  void onKeyEvent(glQtBridge::KeyEventType type, QKeyEvent* event) override {
    lastKey = int(type);
    lastKeyEvent = event;
    key.Add();
  }
  Counter mouse, key;
  int lastMouse = -1, lastKey = -1;
  QMouseEvent* lastMouseEvent = nullptr;
  QKeyEvent* lastKeyEvent = nullptr;
};

TEST(GlQtBridge, InputEventsReachTheListenerOnlyWhileOneIsSet) {
  glQtBridge bridge;
  RecordingListener listener;
  auto* mouseEvent = reinterpret_cast<QMouseEvent*>(&listener);  // passed through, never read
  auto* keyEvent = reinterpret_cast<QKeyEvent*>(&bridge);
  bridge.notifyMouseEvent(glQtBridge::MouseEventType::Press, mouseEvent);  // dropped
  bridge.setInputEventListener(&listener);
  bridge.notifyMouseEvent(glQtBridge::MouseEventType::Wheel, mouseEvent);
  bridge.notifyKeyEvent(glQtBridge::KeyEventType::Release, keyEvent);
  bridge.setInputEventListener(nullptr);
  bridge.notifyKeyEvent(glQtBridge::KeyEventType::Press, keyEvent);  // dropped
  // Two mouse and two key events were sent, one of each while no listener was set, so a 2 here
  // would mean that a dropped event got through.
  EXPECT_EQ(listener.mouse.Get(), 1);
  EXPECT_EQ(listener.key.Get(), 1);
  // The plain numbers pin the enum values: Wheel is 4 and Release is 1. The late Press must not
  // have overwritten the Release.
  EXPECT_EQ(listener.lastMouse, 4);
  EXPECT_EQ(listener.lastKey, 1);
  EXPECT_EQ(listener.lastMouseEvent, mouseEvent);
  EXPECT_EQ(listener.lastKeyEvent, keyEvent);
}

// A listener that holds its caller until released.
class HoldingListener : public glQtBridge::InputEventListener {
 public:
  // Signals that the call has begun, then blocks until the test lets go. The flag sampled last
  // tells whether the other thread got past clearing the listener while this call was still
  // running.
  void onMouseEvent(glQtBridge::MouseEventType, QMouseEvent*) override {
    inside.Add();
    release.WaitFor(1);
    clearedWhileInside = cleared.load();
  }
  void onKeyEvent(glQtBridge::KeyEventType, QKeyEvent*) override {}
  Counter inside, release;
  std::atomic<bool> cleared{false};
  // Starts as true so that the test also fails if the event never reaches the listener.
  bool clearedWhileInside = true;
};

TEST(GlQtBridge, ClearingTheListenerWaitsForACallInsideIt) {
  glQtBridge bridge;
  HoldingListener listener;
  bridge.setInputEventListener(&listener);
  std::thread gui([&] { bridge.notifyMouseEvent(glQtBridge::MouseEventType::Move, nullptr); });
  // The event must be inside the listener before the clearing thread starts. Otherwise the clear
  // could come first, the event would be dropped and the overlap never tested.
  listener.inside.WaitFor(1);
  std::thread render([&] {
    bridge.setInputEventListener(nullptr);
    listener.cleared.store(true);
  });
  // The clearing thread must still be held when the listener is let go; give it time to
  // return if the bridge let it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.release.Add();
  // Both threads are joined before the checks, because clearedWhileInside is a plain bool written
  // on the GUI thread.
  gui.join();
  render.join();
  EXPECT_FALSE(listener.clearedWhileInside);
  EXPECT_TRUE(listener.cleared.load());
}

// Runs 2000 events against 500 rounds of setting and clearing, so that deliveries and changes of
// listener overlap. How many events land depends on timing.
TEST(GlQtBridge, EventsAndListenerChangesFromTwoThreads) {
  glQtBridge bridge;
  RecordingListener a, b;
  std::thread gui([&] {
    for (int i = 0; i < 2000; i++) bridge.notifyMouseEvent(glQtBridge::MouseEventType::Move, nullptr);
  });
  for (int i = 0; i < 500; i++) {
    // Odd rounds set a and even rounds b, each followed by a gap with no listener.
    bridge.setInputEventListener(i % 2 ? &a : &b);
    bridge.setInputEventListener(nullptr);
  }
  gui.join();
  // An event goes to one listener at most, so the sum has an upper bound only; even zero is a
  // valid result.
  EXPECT_LE(a.mouse.Get() + b.mouse.Get(), 2000);
}

TEST(GlQtBridge, FrontBufferBeforeAnyFrameAndAStrayUnlock) {
  app_test::Log().Clear();
  glQtBridge bridge;
  bridge.unlockFrontFrameBuffer();
  EXPECT_EQ(app_test::Log().Count("front framebuffer not locked, no need unlock!",
                                  Log::Level::Warn),
            1);
  glQtBridge::FBOAttribute attr;
  EXPECT_FALSE(bridge.lockFrontFrameBuffer(attr));
  EXPECT_FALSE(bridge.lockFrontFrameBuffer(attr));  // the first released the frame mutex
  // A failed lock holds nothing, so this unlock is a stray one too and brings the warnings to two.
  bridge.unlockFrontFrameBuffer();
  EXPECT_EQ(app_test::Log().Count("no need unlock!"), 2);
}

TEST(GlQtBridge, LaterReportsOfTheViewKeepTheFirstContext) {
  app_test::Log().Clear();
  // The application only supplies a bridge here; its loop is never started, so the reports are
  // handled on the test's own thread.
  App app(nullptr);
  glQtBridge* bridge = app.AppContext()->PlatformData()->bridge;
  EXPECT_FALSE(bridge->isGLInited());
  bridge->notifyGLInited(app_test::ViewContext(), 320, 200, 1.0);
  EXPECT_TRUE(bridge->isGLInited());
  EXPECT_EQ(app_test::Log().Count("create shared context OK"), 1);
  QOpenGLContext* own = bridge->context();
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->isValid());
  EXPECT_TRUE(QOpenGLContext::areSharing(own, app_test::ViewContext()));

  // A second view of the same window: its context shares with the first.
  QOpenGLContext second;
  // Qt reads the share context when the context is created, so it has to be set before create().
  second.setShareContext(app_test::ViewContext());
  ASSERT_TRUE(second.create());
  bridge->notifyGLInited(&second, 640, 400, 2.0);
  // The render side may already hold the first context, so a report from the same share group must
  // leave the pointer unchanged.
  EXPECT_EQ(bridge->context(), own);
  EXPECT_EQ(app_test::Log().Count("reuse opengl context as it share in the same context group"),
            1);
  int w = 0, h = 0;
  double ratio = 0;
  bridge->getFrameBufferSize(&w, &h, &ratio);
  // The context was kept, yet the size and ratio of the second report replace 320 x 200 at 1.0.
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  EXPECT_EQ(ratio, 2.0);
  bridge->notifySizeChanged(100, 50, 1.0);
  bridge->getFrameBufferSize(&w, &h, &ratio);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  EXPECT_EQ(ratio, 1.0);
}

}  // namespace
