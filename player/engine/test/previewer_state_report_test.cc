// The buffering decisions on built snapshots, the poll thread on a fake clock, and the
// playing-duration recorder.
#include "engine/PreviewerStateReport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vlm_test/log_capture.h"

namespace vlm {
namespace {

IOState Source(int64_t buffered, int64_t target, double durationMs = -1.0, bool end = false) {
  IOState io;
  io.buffered_bytes = buffered;
  io.buffer_limit = target;
  io.bit_rate = 8000;
  io.buffered_duration_ms = durationMs;
  io.end_reached = end;
  return io;
}

// A playing snapshot (render started, no seek) over one clip's parts.
std::shared_ptr<PreviewerState> Playing(std::vector<IOState> parts, bool videoqEmpty = false,
                                        int clip = 0) {
  auto state = std::make_shared<PreviewerState>();
  state->isRenderStarted = true;
  state->isVideoqEmpty = videoqEmpty;
  state->currentClip = clip;
  // With no parts the clip is still added, only without sources.
  state->clipIOStates.push_back(ClipIOState{clip, std::move(parts)});
  return state;
}

// Progress p percent of a 10000-byte target.
IOState Percent(double p, double durationMs = -1.0) {
  // One percent is 100 bytes, so 0.5 becomes 50 bytes; the cast drops anything finer than 0.01
  // percent.
  return Source(static_cast<int64_t>(p * 100.0), 10000, durationMs);
}

struct Report {
  RebufferNotifyType type;
  double progress;
};

// Tests hand snapshots to Process on their own thread. None of them calls Prepare, so no polling
// is started and the snapshot function can return null. The callback writes to reports_, which is
// constructed after report_, so it must not fire during construction.
class StateReportTest : public ::testing::Test {
 protected:
  StateReportTest()
      : report_([] { return std::shared_ptr<PreviewerState>(); },
                [this](RebufferNotifyType type, double p) { reports_.push_back({type, p}); }) {}

  void StartPhase() {
    // At 0.5 percent with an empty video queue, one poll is enough to start a phase. Its start
    // report is cleared so that a test counts only what follows.
    report_.Process(Playing({Percent(0.5)}, /*videoqEmpty=*/true));
    ASSERT_TRUE(report_.IsRebuffering());
    reports_.clear();
  }

  PreviewerStateReport report_;
  std::vector<Report> reports_;
};

// The worst source is the one with the lowest percentage over all clips, the first one on a tie. A
// source at its end counts as 100 whatever its bytes, so 10 of 10000 is full; 30000 of 10000 would
// be 300 and is capped.
TEST(ParsePreviewStateTest, PicksTheWorstUsableSource) {
  struct Case {
    const char* name;
    std::vector<ClipIOState> clips;
    bool found;
    int clip;
    double progress;
  };
  // A negative byte count or target takes a source out of the choice and does not rank it lowest.
  // If none is left, the item must read -1 for clip and progress.
  const std::vector<Case> cases = {
      {"lowest of two", {{3, {Percent(30)}}, {4, {Percent(20)}}}, true, 4, 20.0},
      {"first on a tie", {{3, {Percent(20)}}, {4, {Percent(20)}}}, true, 3, 20.0},
      {"end reached is full", {{1, {Source(10, 10000, -1, true)}}}, true, 1, 100.0},
      {"0 of 0 is full", {{2, {Source(0, 0)}}}, true, 2, 100.0},
      {"capped at 100", {{2, {Source(30000, 10000)}}}, true, 2, 100.0},
      {"negative bytes skipped", {{1, {Source(-1, 10000), Percent(40)}}}, true, 1, 40.0},
      {"negative target skipped", {{1, {Source(5, -100)}}}, false, -1, -1.0},
      {"no sources", {{1, {}}}, false, -1, -1.0},
      {"no clips", {}, false, -1, -1.0},
  };
  for (const Case& c : cases) {
    auto state = std::make_shared<PreviewerState>();
    state->clipIOStates = c.clips;
    BufferingStateItem item;
    EXPECT_EQ(ParsePreviewState(state, &item), c.found) << c.name;
    EXPECT_EQ(item.clipIndex, c.clip) << c.name;
    EXPECT_DOUBLE_EQ(item.progress, c.progress) << c.name;
  }
  BufferingStateItem untouched;
  EXPECT_FALSE(ParsePreviewState(nullptr, &untouched));
}

TEST(ParsePreviewStateTest, CopiesTheChosenSource) {
  auto state = Playing({Source(2500, 10000, 420.0)}, false, 7);
  BufferingStateItem item;
  ASSERT_TRUE(ParsePreviewState(state, &item));
  EXPECT_EQ(item.clipIndex, 7);
  EXPECT_EQ(item.bufferedBytes, 2500);
  EXPECT_EQ(item.targetBytes, 10000);
  EXPECT_EQ(item.bitRate, 8000);
  EXPECT_DOUBLE_EQ(item.bufferedDurationMs, 420.0);
  EXPECT_FALSE(item.endReached);
}

// The video queue is not empty, so only the count can start a phase. Exactly 300 ms buffered still
// counts as low; the sixth poll reports the start and sets the count back to 0.
TEST_F(StateReportTest, SixLowPollsStartAPhase) {
  for (int i = 1; i <= 5; ++i) {
    report_.Process(Playing({Percent(5, 300.0)}));
    EXPECT_EQ(report_.LowBufferCount(), i);
  }
  EXPECT_TRUE(reports_.empty());
  report_.Process(Playing({Percent(5, 300.0)}));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].type, REBUFFER_START);
  EXPECT_DOUBLE_EQ(reports_[0].progress, 5.0);
  EXPECT_TRUE(report_.IsRebuffering());
  EXPECT_EQ(report_.LowBufferCount(), 0);
}

TEST_F(StateReportTest, AnUnlowPollResetsTheCount) {
  // Each breaker sits at the edge of one limit: 10 percent is no longer low, nor is 5 percent with
  // more than 300 ms buffered.
  const std::vector<std::pair<const char*, IOState>> breakers = {
      {"10 percent", Percent(10, 100.0)},
      {"more than 300 ms buffered", Percent(5, 300.5)},
  };
  for (const auto& [name, breaker] : breakers) {
    for (int i = 0; i < 5; ++i) report_.Process(Playing({Percent(5, 100.0)}));
    report_.Process(Playing({breaker}));
    EXPECT_EQ(report_.LowBufferCount(), 0) << name;
    report_.Process(Playing({Percent(5, 100.0)}));
    EXPECT_EQ(report_.LowBufferCount(), 1) << name;
    EXPECT_TRUE(reports_.empty()) << name;
    // Clears the count of 1 before the next breaker; carried over, it would make 1 + 5 = 6 and
    // start a phase.
    report_.Process(Playing({Percent(50)}));
  }
}

// With 1000 ms buffered these polls do not count as low, so only the empty queue can start the
// phase.
TEST_F(StateReportTest, AnEmptyQueueBelowOnePercentStartsAtOnce) {
  report_.Process(Playing({Percent(0.5, 1000.0)}, /*videoqEmpty=*/false));
  EXPECT_TRUE(reports_.empty());
  report_.Process(Playing({Percent(0.5, 1000.0)}, /*videoqEmpty=*/true));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].type, REBUFFER_START);
}

// Zero bytes would otherwise start a phase both ways, through the empty queue at once and through
// the count at the sixth poll. An ended source counts as 100 percent, so neither applies.
TEST_F(StateReportTest, AnEndedSourceNeverStartsAPhase) {
  for (int i = 0; i < 10; ++i) {
    report_.Process(Playing({Source(0, 10000, -1.0, /*end=*/true)}, /*videoqEmpty=*/true));
  }
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(report_.IsRebuffering());
}

TEST_F(StateReportTest, APhaseEndsAt85Percent) {
  StartPhase();
  report_.Process(Playing({Percent(84.9)}));
  report_.Process(Playing({Percent(85)}));
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].type, REBUFFER_PROGRESS);
  // 84.9 has no exact double value, hence the tolerance.
  EXPECT_NEAR(reports_[0].progress, 84.9, 1e-9);
  EXPECT_EQ(reports_[1].type, REBUFFER_END);
  EXPECT_DOUBLE_EQ(reports_[1].progress, 85.0);
  EXPECT_FALSE(report_.IsRebuffering());
}

TEST_F(StateReportTest, APhaseWithoutUsableSourceEndsWithThePreset) {
  StartPhase();
  report_.Process(Playing({}));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].type, REBUFFER_END);
  EXPECT_DOUBLE_EQ(reports_[0].progress, -1.0);
}

// A listener that saw the start gets no REBUFFER_END here; the flag is cleared and only a log line
// tells of it.
TEST_F(StateReportTest, ASeekClearsAPhaseWithoutReport) {
  StartPhase();
  auto seeking = Playing({Percent(2)}, true, 3);
  seeking->isSeeking = true;
  std::string log = vlm_test::CapturedLog([&] { report_.Process(seeking); });
  EXPECT_TRUE(vlm_test::Contains(log, "clear rebuffering state. current Clip 3, "
                                      "isRenderStarted 1, isSeeking 1, isVideoqEmpty 1"))
      << log;
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(report_.IsRebuffering());
}

// The sixth snapshot is as low as the others and would start a phase, but rendering has not
// started, so the count is reset.
TEST_F(StateReportTest, NoRenderYetResetsTheCount) {
  for (int i = 0; i < 5; ++i) report_.Process(Playing({Percent(5)}));
  auto notStarted = Playing({Percent(5)});
  notStarted->isRenderStarted = false;
  report_.Process(notStarted);
  EXPECT_EQ(report_.LowBufferCount(), 0);
  EXPECT_TRUE(reports_.empty());
}

// Both callbacks run on the poll thread, so what they share with the test is guarded by the mutex.
// The clock moves only through Advance, in nanoseconds: 99 ms must bring no poll, and 1 ms more
// the second.
TEST(PreviewerStateReportThreadTest, PollsEvery100MsAndEndsOnQuit) {
  auto clock = std::make_shared<ManualSteadyClock>();
  std::mutex mutex;
  std::condition_variable cond;
  int polls = 0;
  std::vector<Report> reports;
  auto report = std::make_unique<PreviewerStateReport>(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++polls;
        cond.notify_all();
        return Playing({Percent(0.5)}, /*videoqEmpty=*/true);
      },
      [&](RebufferNotifyType type, double p) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back({type, p});
        cond.notify_all();
      },
      clock);
  report->Prepare();
  // Once the thread waits on the clock, its first poll and report are done; checking earlier would
  // race with them.
  clock->WaitForWaiters(1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(polls, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, REBUFFER_START);
  }
  clock->Advance(99 * 1000 * 1000);
  clock->WaitForWaiters(1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(polls, 1);
  }
  clock->Advance(1 * 1000 * 1000);
  {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return reports.size() == 2; });  // 501 for the second low poll
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(reports[1].type, REBUFFER_PROGRESS);
  }
  // Makes sure the thread is in its clock wait, so that Quit is shown to wake it although time
  // stands still.
  clock->WaitForWaiters(1);
  report->Quit();
  report.reset();  // joins without any clock advance
  // The thread has been joined, so polls can be read without the lock.
  EXPECT_EQ(polls, 2);
}

TEST(PreviewerStateReportThreadTest, NoSnapshotClearsThePhaseSilently) {
  auto clock = std::make_shared<ManualSteadyClock>();
  std::mutex mutex;
  std::condition_variable cond;
  int polls = 0;
  std::vector<Report> reports;
  PreviewerStateReport report(
      [&]() -> std::shared_ptr<PreviewerState> {
        std::lock_guard<std::mutex> lock(mutex);
        cond.notify_all();
        // The old value decides, so only the first call gives a snapshot. The increment happens
        // under the lock, so a waiter woken by the notify above sees the new count.
        return polls++ == 0 ? Playing({Percent(0.5)}, true) : nullptr;
      },
      [&](RebufferNotifyType type, double p) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back({type, p});
      },
      clock);
  auto pollsReach = [&](int n) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return polls >= n; });
  };
  report.Prepare();
  pollsReach(1);
  clock->WaitForWaiters(1);
  EXPECT_TRUE(report.IsRebuffering());
  clock->Advance(100 * 1000 * 1000);
  pollsReach(2);  // answered nothing: the flag goes after this poll's wait
  clock->WaitForWaiters(1);
  EXPECT_TRUE(report.IsRebuffering());
  clock->Advance(100 * 1000 * 1000);
  // The flag is cleared between the second poll's wait and the third request, so it is already
  // down when this returns.
  pollsReach(3);
  EXPECT_FALSE(report.IsRebuffering());
  // Declared after report, so it is released before report is destroyed and a callback still
  // waiting for the mutex can finish. One report in all means no REBUFFER_END was sent.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(reports.size(), 1u);
  report.Quit();
}

// The first record only sets the reference. Two steps of 500 ms then fill one second, which moves
// the bucket into the history and empties it. The key 1000 is not the current media time, which is
// 2000 by then.
TEST(PlayingDurationRecorderTest, BucketsOfOneSecond) {
  auto clock = std::make_shared<ManualSteadyClock>();
  PreviewerPlayingDurationRecorder recorder(clock);
  recorder.Reset();
  recorder.Record(1000);
  EXPECT_DOUBLE_EQ(recorder.TotalMs(), 0.0);
  clock->Advance(500 * 1000 * 1000);
  recorder.Record(1500);
  EXPECT_TRUE(recorder.History().empty());
  clock->Advance(500 * 1000 * 1000);
  recorder.Record(2000);
  EXPECT_DOUBLE_EQ(recorder.TotalMs(), 1000.0);
  EXPECT_DOUBLE_EQ(recorder.BucketMs(), 0.0);
  EXPECT_EQ(recorder.History(), (std::map<int64_t, double>{{1000, 1000.0}}));
}

TEST(PlayingDurationRecorderTest, BackwardsTimeOnlyMovesTheReference) {
  PreviewerPlayingDurationRecorder recorder;
  recorder.Record(1000);
  recorder.Record(1400);
  // Nothing is added or taken away, but 1200 becomes the reference, so 1300 adds 100 to the 400.
  std::string log = vlm_test::CapturedLog([&] { recorder.Record(1200); });
  EXPECT_TRUE(vlm_test::Contains(log, "no record since media time less than last media time."));
  EXPECT_DOUBLE_EQ(recorder.TotalMs(), 400.0);
  recorder.Record(1300);  // measured from 1200
  EXPECT_DOUBLE_EQ(recorder.TotalMs(), 500.0);
  recorder.Reset();
  EXPECT_DOUBLE_EQ(recorder.TotalMs(), 0.0);
  // Had Reset kept the reference of 1300, this would add 3700.
  recorder.Record(5000);  // only the reference again
  EXPECT_DOUBLE_EQ(recorder.TotalMs(), 0.0);
}

// One entry is made per second, so 3601 seconds give two more than are kept: keys 1000 and 2000 go
// and 3000 comes first. The values are running totals, so the last is 3601 * 1000.
TEST(PlayingDurationRecorderTest, KeepsAtMost3599Entries) {
  auto clock = std::make_shared<ManualSteadyClock>();
  PreviewerPlayingDurationRecorder recorder(clock);
  recorder.Reset();
  recorder.Record(1.0);
  for (int i = 1; i <= 3601; ++i) {
    clock->Advance(1000LL * 1000 * 1000);
    recorder.Record(1.0 + i * 1000.0);
  }
  auto history = recorder.History();
  EXPECT_EQ(history.size(), PreviewerPlayingDurationRecorder::kMaxHistory);
  EXPECT_EQ(history.begin()->first, 3000);  // the first two seconds trimmed
  EXPECT_DOUBLE_EQ(history.rbegin()->second, 3601000.0);
}

}  // namespace
}  // namespace vlm
