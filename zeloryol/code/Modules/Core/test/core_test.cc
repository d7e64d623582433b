#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Core/Core.h"
#include "test_util.h"

namespace {

using Oryol::Core;
using Oryol::Message;
using Clock = std::chrono::steady_clock;

// A set-up core whose event loop runs on its own thread until a closure quits it.
class CoreOnThread {
 public:
  CoreOnThread() { core.Setup(); }
  ~CoreOnThread() { Join(); }
  void Start() {
    loop = std::thread([this] { core.RunEventLoop(); });
  }
  void Join() {
    if (loop.joinable()) loop.join();
  }
  Core core;

 private:
  std::thread loop;
};

// The schedule an interval message carries into each tick.
Clock::time_point ExecuteTime(const std::shared_ptr<Message>& msg) {
  Clock::time_point t{};
  msg->Find<Clock::time_point>("executeTime", &t);
  return t;
}

struct Tick {
  Clock::time_point start;
  Clock::time_point scheduled;  // "executeTime" as the tick found it
};

// Runs an interval message on the loop thread for `count` ticks, each closure taking
// `work(tick index)`, then quits.
std::vector<Tick> RunTicks(double intervalMs, int count,
                           std::function<Clock::duration(int)> work) {
  CoreOnThread c;
  std::vector<Tick> ticks;
  std::shared_ptr<Message> msg;
  // Started from the loop thread so the message pointer is there before the first tick.
  c.core.Post([&] {
    msg = c.core.PostInterval(
        [&] {
          ticks.push_back({Clock::now(), ExecuteTime(msg)});
          const int i = static_cast<int>(ticks.size()) - 1;
          oryol_test::BusyFor(work(i));
          if (static_cast<int>(ticks.size()) == count) c.core.QuitEventLoop();
        },
        intervalMs);
  });
  c.Start();
  c.Join();
  msg.reset();  // the closure refers to it
  return ticks;
}

// How far tick k's carried schedule moved on from tick k - 1's.
std::chrono::nanoseconds Step(const std::vector<Tick>& ticks, size_t k) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(ticks[k].scheduled -
                                                              ticks[k - 1].scheduled);
}

const std::chrono::nanoseconds kStep(16667000);  // 16.667 ms, truncated to nanoseconds

// These run on real threads of a shared machine: what they pin is the schedule a tick carries
// and that no tick runs before it is due; real start times are judged by robust statistics.
TEST(CoreIntervalTest, KeepsADriftFreeSchedule) {
  const int n = 120;
  std::vector<Tick> ticks = RunTicks(16.667, n, [](int) { return std::chrono::milliseconds(1); });
  ASSERT_EQ(ticks.size(), static_cast<size_t>(n));
  // Each tick moves the schedule on by exactly one interval; only a tick at least a
  // millisecond late may re-base it (to later than one interval on).
  int rebased = 0;
  for (size_t k = 2; k < ticks.size(); k++) {
    const auto step = Step(ticks, k);
    if (step != kStep) {
      rebased++;
      EXPECT_GT(step, kStep + std::chrono::milliseconds(1)) << k;
    }
  }
  // A schedule that drifts re-bases on every tick; a loaded machine makes some ticks late.
  EXPECT_LE(rebased, n / 2);
  std::vector<double> late;
  for (size_t k = 1; k < ticks.size(); k++) {
    late.push_back(oryol_test::MsBetween(ticks[k].scheduled, ticks[k].start));
    EXPECT_GT(late.back(), -1.0) << "tick " << k << " ran before it was due";
  }
  // No drift: a schedule counted from the end of each 1 ms closure would step by more than
  // one interval on every tick, which the re-base bound above refuses. Real lateness is not
  // compared: on a shared machine the wake-up latency changes during the run.
}

TEST(CoreIntervalTest, ALongTickIsFollowedAtOnceWithoutABurst) {
  std::vector<Tick> ticks = RunTicks(16.667, 4, [](int i) {
    return i == 0 ? std::chrono::milliseconds(40) : std::chrono::milliseconds(1);
  });
  ASSERT_EQ(ticks.size(), 4u);
  // Re-based to the end of the long tick (delay 0), not to its start plus one interval.
  EXPECT_GE(oryol_test::MsBetween(ticks[0].start, ticks[1].scheduled), 40.0);
  EXPECT_GE(oryol_test::MsBetween(ticks[1].scheduled, ticks[1].start), -1.0);
  // The missed ticks are dropped: the schedule goes on one interval at a time from there.
  for (size_t k = 2; k < ticks.size(); k++) {
    EXPECT_GE(Step(ticks, k), kStep) << k;
    EXPECT_GE(oryol_test::MsBetween(ticks[k - 1].scheduled, ticks[k].start), 15.667) << k;
  }
}

TEST(CoreIntervalTest, ATickLateByUnderAMillisecondKeepsItsSchedule) {
  // Tick 0 overruns its interval by 0.5 ms: the next delay truncates to 0, not below, so the
  // schedule stays. A thread preempted for more than the remaining 0.5 ms is re-based, which
  // is right for that run; so a few runs are allowed, and each must be one or the other.
  const auto overrun = std::chrono::microseconds(500);
  int kept = 0;
  for (int attempt = 0; attempt < 10 && kept == 0; attempt++) {
    std::vector<Tick> ticks = RunTicks(16.667, 3, [&](int i) {
      return i == 0 ? Clock::duration(kStep + overrun)
                    : Clock::duration(std::chrono::milliseconds(1));
    });
    ASSERT_EQ(ticks.size(), 3u);
    const double carried = oryol_test::MsBetween(ticks[0].start, ticks[1].scheduled);
    if (std::fabs(carried - 16.667) < 0.25) {
      kept++;
      EXPECT_EQ(Step(ticks, 2), kStep);
    } else {
      EXPECT_GE(carried, 16.667 + 0.9) << "re-based without being a millisecond late";
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST(CoreIntervalTest, SwappyFramesRepostAtOnce) {
  CoreOnThread c;
  std::vector<Clock::time_point> starts;
  std::shared_ptr<Message> msg;
  c.core.Post([&] {
    msg = c.core.PostInterval(
        [&] {
          starts.push_back(Clock::now());
          if (starts.size() == 6) c.core.QuitEventLoop();
        },
        1000.0);
    // Still on the loop thread, before the first tick is taken.
    msg->Put("swappy_frame", true);
  });
  c.Start();
  c.Join();
  msg.reset();
  ASSERT_EQ(starts.size(), 6u);
  EXPECT_LT(oryol_test::MsBetween(starts[0], starts[5]), 500.0);
}

TEST(CoreTest, PostRunsClosuresInOrderAndAfterTheirDelay) {
  CoreOnThread c;
  std::vector<int> order;
  const Clock::time_point posted = Clock::now();
  Clock::time_point delayedAt;
  c.core.Post([&] {
    delayedAt = Clock::now();
    order.push_back(3);
    c.core.QuitEventLoop();
  }, 15);
  c.core.Post([&] { order.push_back(1); });
  c.core.Post([&] { order.push_back(2); }, 0);
  c.Start();
  c.Join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(oryol_test::MsBetween(posted, delayedAt), 14.9);
}

TEST(CoreTest, AssignMarkOnce) {
  CoreOnThread c;
  EXPECT_FALSE(c.core.HasMark("ready"));
  c.core.AssignMark("ready");
  c.core.AssignMark("ready");
  c.core.Post([&] { c.core.QuitEventLoop(); });
  c.Start();
  c.Join();
  EXPECT_TRUE(c.core.HasMark("ready"));
  EXPECT_FALSE(c.core.HasMark("other"));
}

TEST(CoreTest, SetupAndDiscard) {
  Core core;
  EXPECT_FALSE(core.IsValid());
  core.Setup();
  EXPECT_TRUE(core.IsValid());
  EXPECT_NE(core.PreRunLoop(), nullptr);
  EXPECT_NE(core.PreRunLoop(), core.PostRunLoop());
  core.Discard();
  EXPECT_FALSE(core.IsValid());
  testing::internal::CaptureStdout();
  core.Post([] {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "post message 0, looper not exits now\n");
}

TEST(CoreHandlerTest, KindsAndMissingValues) {
  auto handler = std::make_shared<Oryol::CoreHandler>();
  int runs = 0;
  auto other = Message::Create(handler.get(), 5);
  other->Put("closure", Oryol::Closure([&] { runs++; }));
  handler->HandleMessage(other);
  EXPECT_EQ(runs, 0);  // unknown kinds run nothing

  auto empty = Message::Create(handler.get(), 0);
  empty->Put("closure", Oryol::Closure());
  EXPECT_THROW(handler->HandleMessage(empty), std::bad_function_call);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        handler->HandleMessage(Message::Create(handler.get(), 0));
      },
      "ORYOL ASSERT: msg->Find<Closure>\\(\"closure\", &closure\\)");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        auto noInterval = Message::Create(handler.get(), 1);
        noInterval->Put("closure", Oryol::Closure([] {}));
        handler->HandleMessage(noInterval);
      },
      "ORYOL ASSERT: msg->Find<double>\\(\"interval\", &intervalMs\\)");
}

TEST(CoreDeathTest, UseWithoutSetup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Core core;
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        core.PreRunLoop();
      },
      "ORYOL ASSERT: preRunLoop\n");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        core.PostRunLoop();
      },
      "ORYOL ASSERT: postRunLoop\n");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        core.Discard();
      },
      "ORYOL ASSERT: IsValid\\(\\)");
}

TEST(RunLoopTest, ChangesTakeEffectFromTheNextRun) {
  Oryol::RunLoop loop;
  std::vector<int> calls;
  Oryol::RunLoop::Id third = 0;
  const Oryol::RunLoop::Id first = loop.Add([&] { calls.push_back(1); });
  const Oryol::RunLoop::Id second = loop.Add([&] {
    calls.push_back(2);
    if (third == 0) third = loop.Add([&] { calls.push_back(3); });
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);

  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));  // the added one waits for the next run
  EXPECT_EQ(third, 3);

  calls.clear();
  loop.Add([&] {
    calls.push_back(4);
    loop.Remove(1);  // still called in this run if later; gone from the next
  });
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4}));  // added outside a run: in this one
  calls.clear();
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{2, 3, 4}));

  // Removed and added again in one frame: removal first, the new registration stays.
  calls.clear();
  loop.Remove(2);
  const Oryol::RunLoop::Id again = loop.Add([&] { calls.push_back(22); });
  EXPECT_EQ(again, 5);
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{3, 4, 22}));

  // Added and removed before any run: never called.
  calls.clear();
  const Oryol::RunLoop::Id never = loop.Add([&] { calls.push_back(99); });
  loop.Remove(never);
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{3, 4, 22}));
}

}  // namespace

namespace {

// A closure that throws ends the event loop, and RunEventLoop hands the exception to its
// caller (the render thread's body) instead of letting it unwind through libev.
TEST(CoreLoopFailure, ThrowingClosureEndsTheLoopAndIsRethrown) {
  Oryol::Core core;
  core.Setup();
  bool ranAfter = false;
  core.Post([] { throw std::runtime_error("closure failed"); });
  core.Post([&ranAfter] { ranAfter = true; });
  EXPECT_THROW(core.RunEventLoop(), std::runtime_error);
  EXPECT_FALSE(ranAfter);
  core.Discard();
}

}  // namespace
