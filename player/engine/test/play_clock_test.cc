/*
 * Checks PlayClock's media time against a steady clock that moves only when a test advances it, so
 * results can be compared exactly. The time runs from a start value at the current rate, and
 * pauses are left out. The later tests cover the clocks beneath it: how a manual wait ends, and
 * that the system clock never runs backwards. The last one checks on a real thread which
 * scheduling attributes PromptWakeups changes.
 */
#include "engine/PlayClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

#include "engine/PromptWakeups.h"
#include "vlm_test/log_capture.h"

namespace vlm {
namespace {

// Advance takes nanoseconds while PlayClock speaks milliseconds, so 250 * kMs moves it by 250.0.
constexpr int64_t kMs = 1'000'000;

class PlayClockTest : public ::testing::Test {
 protected:
  // Must be declared before clock_, which is built from it.
  std::shared_ptr<ManualSteadyClock> steady_ = std::make_shared<ManualSteadyClock>();
  PlayClock clock_{steady_};
};

TEST_F(PlayClockTest, NeverStartedReadsZeroAndIgnoresSetTimeAndPause) {
  EXPECT_EQ(clock_.GetTime(), 0.0);
  clock_.SetTime(500.0);
  clock_.Pause();
  steady_->Advance(40 * kMs);
  EXPECT_EQ(clock_.GetTime(), 0.0);
  EXPECT_FALSE(clock_.GetRunState().started);
  EXPECT_FALSE(clock_.GetRunState().paused);
  // Only the first Resume takes its argument as the start time; the earlier SetTime(500.0) leaves
  // no trace.
  clock_.Resume(1000.0);
  EXPECT_EQ(clock_.GetTime(), 1000.0);
}

TEST_F(PlayClockTest, PauseFreezesAndResumeContinuesFromThePausedValue) {
  clock_.Resume(1000.0);
  steady_->Advance(250 * kMs);
  EXPECT_EQ(clock_.GetTime(), 1250.0);
  clock_.Pause();
  steady_->Advance(100 * kMs);
  EXPECT_EQ(clock_.GetTime(), 1250.0);
  EXPECT_TRUE(clock_.GetRunState().paused);
  // If this moved the pause's start, the first 100 ms of the pause would count as played and the
  // time after Resume would be 1350 instead of 1250.
  clock_.Pause();  // a second pause keeps the first pause's start
  steady_->Advance(100 * kMs);
  clock_.Resume(99999.0);  // started: the argument is ignored
  EXPECT_EQ(clock_.GetTime(), 1250.0);
  steady_->Advance(50 * kMs);
  EXPECT_EQ(clock_.GetTime(), 1300.0);
  clock_.Resume(7.0);  // running: nothing changes
  EXPECT_EQ(clock_.GetTime(), 1300.0);
}

TEST_F(PlayClockTest, SetTimeWhilePausedStaysFrozenAtTheNewTime) {
  clock_.Resume(0.0);
  clock_.Pause();
  steady_->Advance(30 * kMs);
  // Neither the 30 ms paused before this call nor the 100 ms after it may count, so the clock
  // resumes at exactly 300.
  clock_.SetTime(300.0);
  steady_->Advance(100 * kMs);
  EXPECT_EQ(clock_.GetTime(), 300.0);
  clock_.Resume(0.0);
  steady_->Advance(50 * kMs);
  EXPECT_EQ(clock_.GetTime(), 350.0);
}

TEST_F(PlayClockTest, RateChangeContinuesWithoutAJump) {
  clock_.Resume(5000.0);
  // A new rate counts only for the time after it: 100 ms at 2.0 gives 5200, then 100 ms at 0.5
  // adds 50. Applied to the time already elapsed, it would make the clock jump.
  clock_.SetRate(2.0);
  EXPECT_EQ(clock_.GetTime(), 5000.0);
  steady_->Advance(100 * kMs);
  EXPECT_EQ(clock_.GetTime(), 5200.0);
  clock_.Pause();
  clock_.SetRate(0.5);  // paused: still frozen at the same time
  steady_->Advance(100 * kMs);
  EXPECT_EQ(clock_.GetTime(), 5200.0);
  clock_.Resume(0.0);
  steady_->Advance(100 * kMs);
  EXPECT_EQ(clock_.GetTime(), 5250.0);
}

TEST_F(PlayClockTest, RateOnAClockNotStartedIsOnlyStored) {
  clock_.SetRate(2.0);
  EXPECT_EQ(clock_.GetRate(), 2.0);
  EXPECT_EQ(clock_.GetTime(), 0.0);
  clock_.Resume(0.0);
  steady_->Advance(10 * kMs);
  EXPECT_EQ(clock_.GetTime(), 20.0);
}

TEST_F(PlayClockTest, ResetClockGoesBackToNotStarted) {
  clock_.Resume(800.0);
  clock_.Pause();
  // Clears the paused state together with the started one, so the next Resume takes its argument
  // again: 40 + 1 = 41.
  clock_.ResetClock();
  EXPECT_EQ(clock_.GetTime(), 0.0);
  EXPECT_FALSE(clock_.GetRunState().started);
  EXPECT_FALSE(clock_.GetRunState().paused);
  clock_.Resume(40.0);
  steady_->Advance(kMs);
  EXPECT_EQ(clock_.GetTime(), 41.0);
}

// SetTime rounds to whole µs (halves away from zero); GetTime truncates toward zero to µs.
TEST_F(PlayClockTest, MicrosecondRoundingAndTruncation) {
  // The ties are exact in binary: 1.0625 ms is precisely 1062.5 µs, so the rounding rule alone
  // decides the result.
  struct Case {
    double setMs;
    int64_t advanceNs;
    double expectedMs;
  } cases[] = {
      {1.03125, 0, 1.031},   // 1031.25 µs
      {1.0625, 0, 1.063},    // 1062.5 µs, up
      {-1.0625, 0, -1.063},  // -1062.5 µs, down
      {-0.0625, 0, -0.063},
      {0.0, 1999, 0.001},    // 1.999 µs elapsed
      {-1.0, 1500, -0.998},  // -998.5 µs, toward zero
      {2.0, 999, 2.0},
      {0.0, 1000, 0.001},
  };
  clock_.Resume(0.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setMs);
    // Sets a new base each time, so what earlier cases advanced does not add up.
    clock_.SetTime(c.setMs);
    steady_->Advance(c.advanceNs);
    EXPECT_EQ(clock_.GetTime(), c.expectedMs);
  }
}

TEST_F(PlayClockTest, ResumeRoundsItsStartHalfAwayFromZero) {
  // Truncation would give -2.062 here.
  clock_.Resume(-2.0625);  // -2062.5 µs
  EXPECT_EQ(clock_.GetTime(), -2.063);
}

TEST_F(PlayClockTest, SyncModeIsStored) {
  EXPECT_EQ(clock_.GetSyncMode(), PlayClock::kVideoWaitsForClock);
  clock_.SetSyncMode(PlayClock::kClockFollowsLateVideo);
  EXPECT_EQ(clock_.GetSyncMode(), PlayClock::kClockFollowsLateVideo);
}

// A rate that is not finite and above 0 would stop, reverse or poison the clock: refused with
// one error record, the previous rate kept and the clock running on.
TEST_F(PlayClockTest, RateThatIsNotFiniteAndPositiveIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  clock_.Resume(100.0);
  clock_.SetRate(2.0);
  // NaN fails every ordered comparison, so a check for "not above 0" written as `rate <= 0` would
  // let it through. Negative zero compares equal to 0.
  for (double bad : {0.0, -1.0, -0.0, nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    const std::string log = vlm_test::CapturedLog([&] { clock_.SetRate(bad); });
    EXPECT_TRUE(vlm_test::Contains(log, "PlayClock invalid rate: ")) << log;
    // The first and last match are the same, so there is exactly one record.
    EXPECT_EQ(log.find("PlayClock invalid rate"), log.rfind("PlayClock invalid rate"));
    EXPECT_EQ(clock_.GetRate(), 2.0);
  }
  steady_->Advance(10 * kMs);
  // 10 ms at the kept rate of 2.0 on top of 100.
  EXPECT_EQ(clock_.GetTime(), 120.0);

  PlayClock fresh(steady_);
  vlm_test::CapturedLog([&] { fresh.SetRate(nan); });
  EXPECT_EQ(fresh.GetRate(), 1.0);
}

TEST(ManualSteadyClockTest, WaitEndsAtItsDeadlineOnly) {
  ManualSteadyClock steady(0);
  std::mutex mutex;
  std::condition_variable cond;
  std::cv_status status = std::cv_status::no_timeout;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // Setting the clock to 49 may wake the waiter without a timeout, so it waits again until the
    // deadline itself is reached.
    while ((status = steady.WaitUntil(cond, lock, 50)) != std::cv_status::timeout) {
    }
  });
  // Without this the clock could be moved before the thread waits, and there would be no deadline
  // to read.
  steady.WaitForWaiters(1);
  EXPECT_EQ(steady.NextDeadlineNs(), 50);
  steady.Set(49);
  steady.Set(50);
  waiter.join();
  EXPECT_EQ(status, std::cv_status::timeout);
  EXPECT_EQ(steady.Waiters(), 0u);
  std::unique_lock<std::mutex> lock(mutex);
  // No other thread is left to move the clock, so this has to return by itself: 10 lies behind the
  // current 50.
  EXPECT_EQ(steady.WaitUntil(cond, lock, 10), std::cv_status::timeout);  // already past
}

TEST(SteadyClockTest, SystemClockIsMonotonic) {
  const auto& clock = SteadyClock::System();
  const int64_t a = clock->NowNs();
  // Two readings may be equal, hence not a strict comparison. The first one then serves as a
  // deadline that has already been reached.
  EXPECT_LE(a, clock->NowNs());
  std::mutex mutex;
  std::condition_variable cond;
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_EQ(clock->WaitUntil(cond, lock, a), std::cv_status::timeout);
}

// On a thread of its own, nice 3 as a caller might have set it: only the slice may change.
TEST(PromptWakeupsTest, ShortensTheSliceAndKeepsPolicyAndNice) {
  std::thread thread([] {
    // nice can return -1 as a valid value, so only errno tells a failure.
    errno = 0;
    const int nice = ::nice(3);
    ASSERT_EQ(errno, 0);
    SchedAttr before{};
    if (!ReadSchedAttr(&before)) return;  // no such call: nothing to check
    const bool accepted = PromptWakeups();
    SchedAttr after{};
    ASSERT_TRUE(ReadSchedAttr(&after));
    EXPECT_EQ(after.policy, before.policy);
    EXPECT_EQ(after.nice, nice);
    EXPECT_EQ(after.priority, before.priority);
    // The system may refuse the request; the slice must then be what it was before.
    if (accepted) {
      EXPECT_EQ(after.runtime, kPromptSliceNs);
    } else {
      EXPECT_EQ(after.runtime, before.runtime);
    }
  });
  thread.join();
}

}  // namespace
}  // namespace vlm
