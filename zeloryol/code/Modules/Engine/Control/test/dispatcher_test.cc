/*
 * Tests how an InteractionDispatcher routes input to areas by rectangle, z order and pan start,
 * how its area lists change, and how its subscriptions follow a move or a discarded input. Events
 * mostly enter through the mouse and keyboard devices of an Oryol::Input, and RecordingArea
 * objects collect the types that arrive. Time stands still unless a test advances the fake clock.
 * Log text gathers in one logger shared by the whole process, so SetUp empties it before each
 * test.
 */
#include "Engine/Control/InteractionDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Log.h"
#include "Core/test/test_util.h"
#include "Input/Input.h"
#include "Input/InputClock.h"
#include "Input/private/qt/qtInputMgr.h"

namespace {

using Oryol::InputEvent;
using Oryol::InteractionDispatcher;
using Oryol::MouseButton;

// Keeps event types in arrival order and counts frames. Activate and DeActivate do nothing, so
// only the dispatcher's own activation state affects the results.
class RecordingArea : public Oryol::InteractionArea {
 public:
  void OnInputEvent(const InputEvent& e) override { events.push_back(e.Type); }
  void Activate() override {}
  void DeActivate() override {}
  bool IsActivated() override { return true; }
  void OnFrame() override { frames++; }
  std::vector<int> events;
  int frames = 0;
};

class Lines : public Oryol::Logger {
 public:
  // Also on standard error, where death tests look.
  void VPrint(int, const char* fmt, va_list args) override {
    // Longer messages are cut to 511 characters, in the collected text as well as on standard
    // error.
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, args);
    std::fputs(buf, stderr);
    text += buf;
  }
  // Puts the condition on standard error, where death test patterns such as IsRepeatedArea can
  // match it.
  void AssertMsg(const char* cond, const char*, const char*, int, const char*) override {
    std::fprintf(stderr, "ORYOL ASSERT: %s\n", cond);
  }
  std::string text;
};

// Registers the logger on the first call only; adding one per test would echo each message several
// times. The returned pointer is borrowed and lives as long as the log holds the logger.
Lines* TestLog() {
  static Lines* lines = [] {
    Oryol::Ptr<Lines> p(new Lines);
    Oryol::Log::AddLogger(p);
    return p.get();
  }();
  return lines;
}

std::atomic<int64_t> nowUs{0};
Oryol::TimePoint FakeNow() { return Oryol::TimePoint(nowUs.load()); }

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = TestLog();
    log->text.clear();
    nowUs = 1000000;
    Oryol::SetInputClock(&FakeNow);
    ctx.core()->Setup();
  }
  // A test may already have discarded the input, hence the check. Input goes before the core it
  // was set up on, and the process-wide clock is released last.
  void TearDown() override {
    if (input.IsValid()) input.Discard();
    ctx.core()->Discard();
    Oryol::SetInputClock(nullptr);
  }
  Oryol::_priv::mouseDevice& mouse() { return input.manager()->mouse; }
  // Empties the event lists only; frame counts run on through a whole test.
  void Clear() { a.events.clear(), b.events.clear(), d1.events.clear(), d2.events.clear(); }

  Lines* log = nullptr;
  Oryol::AppContext ctx;
  Oryol::Input input;
  RecordingArea a, b, d1, d2;
};

TEST_F(DispatcherTest, RoutesByTopMostAreaAndPanStart) {
  input.Setup(&ctx);
  InteractionDispatcher disp = InteractionDispatcher::WindowInputDispatcher(&ctx);
  ASSERT_TRUE(disp.IsActivated());
  // Added before the area with the lower z order on purpose: the check on Areas()[0] shows that
  // the list is sorted by rising z order, not by insertion.
  disp.AddInteractionArea(&b, glm::vec4(50, 50, 100, 100), 1);
  disp.AddInteractionArea(&a, glm::vec4(0, 0, 100, 100), 0);
  disp.AddDefaultInteractionArea(&d1);
  disp.AddDefaultInteractionArea(&d2);
  ASSERT_EQ(disp.Areas()[0].area, &a);

  struct Press {
    float x, y;
    std::vector<RecordingArea*> receivers;
  };
  // Rectangles are x, y, width, height. (60, 60) lies in both areas and goes to b, which has the
  // higher z order. (150, 150) is the far corner of b, 50 + 100, and counts as outside, so both
  // default areas get it.
  const std::vector<Press> presses = {
      {60, 60, {&b}}, {10, 10, {&a}}, {200, 200, {&d1, &d2}}, {150, 150, {&d1, &d2}}};
  for (const Press& p : presses) {
    Clear();
    mouse().onButtonDown(MouseButton::Right, p.x, p.y);
    for (RecordingArea* r : {&a, &b, &d1, &d2}) {
      const bool expected =
          std::find(p.receivers.begin(), p.receivers.end(), r) != p.receivers.end();
      // Checked before the release, so exactly the one button-down event may have arrived.
      EXPECT_EQ(r->events.size(), expected ? 1u : 0u) << p.x << "," << p.y;
    }
    mouse().onButtonUp(MouseButton::Right, p.x, p.y);
  }

  // A pan begun in A stays with A when it moves into B; moves follow where they start.
  Clear();
  mouse().onButtonDown(MouseButton::Left, 20, 20);
  // The fake clock must advance between the moves, or they would all carry one time and give the
  // Fling expected below no measurable speed.
  nowUs += 10000;
  // This move starts at (20, 20), inside A alone, so A gets it and the pan that begins with it.
  // The next starts at (80, 80), where b is on top: b gets the plain move, A still the PanMove.
  mouse().onPosMov(80, 80);
  nowUs += 10000;
  mouse().onPosMov(120, 120);
  nowUs += 10000;
  mouse().onButtonUp(MouseButton::Left, 120, 120);
  // The second move starts inside B; the release is at the mouse position, inside B too.
  EXPECT_EQ(b.events, (std::vector<int>{InputEvent::MouseMove, InputEvent::MouseButtonUp}));
  // Only the first four events have a fixed order here; PanEnd and Fling are counted instead. The
  // size assertion keeps begin() + 4 within the vector.
  std::vector<int> aExpected = {InputEvent::MouseButtonDown, InputEvent::MouseMove,
                                InputEvent::PanBegin, InputEvent::PanMove};
  ASSERT_GE(a.events.size(), aExpected.size());
  EXPECT_EQ(std::vector<int>(a.events.begin(), a.events.begin() + 4), aExpected);
  EXPECT_EQ(std::count(a.events.begin(), a.events.end(), int(InputEvent::PanEnd)), 1);
  EXPECT_EQ(std::count(a.events.begin(), a.events.end(), int(InputEvent::Fling)), 1);
  EXPECT_TRUE(d1.events.empty());

  // Keys and pan cancels reach every area; unknown types are dropped.
  Clear();
  input.manager()->keyboard.onKeyDown(19);
  InputEvent e;
  // Of the three raw types sent here one may arrive, as PanCancel; 21 must also show up in the log
  // as unknown.
  e.Type = 15;
  disp.OnInputEvent(e);
  e.Type = 21;
  disp.OnInputEvent(e);
  e.Type = 22;
  disp.OnInputEvent(e);
  for (RecordingArea* r : {&a, &b, &d1, &d2}) {
    EXPECT_EQ(r->events, (std::vector<int>{InputEvent::KeyDown, InputEvent::PanCancel}));
  }
  EXPECT_NE(log->text.find("InteractionDispatcher: unknown event type: 21\n"), std::string::npos);

  // Frames tick every area once per pre-run loop.
  ctx.core()->PreRunLoop()->Run();
  for (RecordingArea* r : {&a, &b, &d1, &d2}) EXPECT_EQ(r->frames, 1);
  // Once deactivated, neither the loop nor the mouse reaches the areas: the frame count stays at 1
  // and the press leaves no event.
  disp.DeActivate();
  ctx.core()->PreRunLoop()->Run();
  EXPECT_EQ(a.frames, 1);
  Clear();
  mouse().onButtonDown(MouseButton::Right, 10, 10);
  EXPECT_TRUE(a.events.empty());
}

TEST_F(DispatcherTest, AdjustRemoveAndRepeatedAreas) {
  input.Setup(&ctx);
  InteractionDispatcher disp(false, &ctx);
  disp.AddDefaultInteractionArea(&d1);
  disp.AddInteractionArea(&a, glm::vec4(0, 0, 10, 10), 0);
  disp.AddInteractionArea(&a, glm::vec4(0, 0, 10, 10), 0);  // twice as a rectangle area is fine
  EXPECT_EQ(disp.Areas().size(), 2u);
  // Giving a default area a rectangle moves it from the default list to the rectangle list; z
  // order 2 puts it last.
  disp.AdjustInteractionArea(&d1, glm::vec4(5, 5, 10, 10), 2);
  EXPECT_TRUE(disp.DefaultAreas().empty());
  ASSERT_EQ(disp.Areas().size(), 3u);
  EXPECT_EQ(disp.Areas()[2].area, &d1);
  disp.AdjustInteractionArea(&a, glm::vec4(1, 2, 3, 4), 9);  // in place, not re-sorted
  EXPECT_EQ(disp.Areas()[0].zOrder, 9);
  EXPECT_EQ(disp.Areas()[0].rect.w, 4);
  // b was never added, so the call changes nothing and logs its arguments.
  disp.AdjustInteractionArea(&b, glm::vec4(1, 2, 3, 4), 5);
  EXPECT_NE(log->text.find("adjust does nothing(vec4(1.000000, 2.000000, 3.000000, 4.000000), 5)"),
            std::string::npos);
  // One call removes one entry: of the two for a, one stays, so the size drops from 3 to 2.
  // Removing the unknown b has no effect.
  disp.RemoveInteractionArea(&a);
  disp.RemoveInteractionArea(&b);
  ASSERT_EQ(disp.Areas().size(), 2u);
  EXPECT_EQ(disp.Areas()[1].area, &d1);

  disp.AddDefaultInteractionArea(&d2);
  // The threadsafe style runs this test again from its start in a new process for each death
  // check, so the lines above must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        disp.AddDefaultInteractionArea(&d2);
      },
      "IsRepeatedArea");
  // Being a default area already also rules out adding d2 with a rectangle.
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        disp.AddInteractionArea(&d2, glm::vec4(0), 0);
      },
      "IsRepeatedArea");
  InteractionDispatcher invalid;
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        invalid.Activate();
      },
      "valid_");
}

TEST_F(DispatcherTest, InputNotSetUpYetAndMoveAssignment) {
  // Asks for activation before the input exists: it warns, stays inactive, and needs the explicit
  // Activate after input.Setup.
  InteractionDispatcher early(true, &ctx);
  EXPECT_FALSE(early.IsActivated());
  EXPECT_NE(log->text.find("InteractionDispatcher: input not setup yet, needs activate it after "
                           "input setup\n"),
            std::string::npos);
  input.Setup(&ctx);
  early.Activate();
  early.AddDefaultInteractionArea(&d1);

  InteractionDispatcher moved;
  moved = std::move(early);
  // Reading the moved-from object is intended: a move must leave it invalid, inactive and without
  // areas.
  EXPECT_FALSE(early.IsValid());
  EXPECT_FALSE(early.IsActivated());
  EXPECT_TRUE(early.DefaultAreas().empty());
  EXPECT_TRUE(moved.IsActivated());
  mouse().onButtonDown(MouseButton::Middle, 1, 1);
  EXPECT_EQ(d1.events, (std::vector<int>{InputEvent::MouseButtonDown}));  // once, to the new owner
  ctx.core()->PreRunLoop()->Run();
  EXPECT_EQ(d1.frames, 1);

  // Assigning over an active dispatcher leaves no stale subscription behind.
  InteractionDispatcher other = InteractionDispatcher::WindowInputDispatcher(&ctx);
  other.AddDefaultInteractionArea(&d2);
  // The target was subscribed with d2 in its list. Afterwards d1 must get one event, not two, and
  // d2 none.
  other = std::move(moved);
  d1.events.clear();
  mouse().onButtonDown(MouseButton::Middle, 1, 1);
  EXPECT_EQ(d1.events.size(), 1u);
  EXPECT_TRUE(d2.events.empty());

  // Deactivation after the input is gone only warns.
  input.Discard();
  other.DeActivate();
  EXPECT_NE(log->text.find("InteractionDispatcher: DeActivate after input discarded\n"),
            std::string::npos);
  EXPECT_FALSE(other.IsActivated());
}

}  // namespace
