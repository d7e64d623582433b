/*
 * Drives a VideoQueue with a steady clock that moves only when a test advances it, so waiting
 * times can be compared exactly. Groups handed to the queue run on its worker, which waits for
 * their due time and then calls the render callable; a recorder or a gate stands in for that
 * callable. The usual order in a test is to present a first group, which is exempt from waiting,
 * queue the group under test, wait until the worker sleeps on the clock, and then advance it.
 * WaitFinish comes before reading state that the worker may still be changing.
 */
#include "engine/VideoQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "vlm_test/log_capture.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vlm {
namespace {

// One millisecond in nanoseconds, the unit of the manual clock's deadlines and steps.
constexpr int64_t kMs = 1'000'000;
// Only a guard against a hang in a failing build; a passing run never waits this long.
constexpr auto kGuard = std::chrono::seconds(20);

// A duration of -1 means unknown, which leaves the next group due at its own time.
struct GroupParams {
  double timeMs = 0.0;
  double durationMs = -1.0;
  int clipIndex = 0;
};

std::shared_ptr<MediaSample> Sample(double timeMs, double durationMs, int clipIndex) {
  // The frame comes from FFmpeg's allocator, so the shared pointer needs av_frame_free as its
  // deleter. It has a format but no pixel buffers, which is enough because no test reads the
  // picture.
  std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  frame->format = AV_PIX_FMT_NV12;
  auto sample = std::make_shared<MediaSample>(frame);
  sample->meta->media_time_ms = timeMs;
  sample->meta->limited_play_duration_ms = durationMs;
  sample->meta->clip_index = clipIndex;
  return sample;
}

// The group holds one main sample and no cutscene sample. Tests that need the latter add it to
// secondSamples themselves.
std::shared_ptr<VideoSampleGroup> Group(const GroupParams& params) {
  auto group = std::make_shared<VideoSampleGroup>();
  group->samples.push_back(Sample(params.timeMs, params.durationMs, params.clipIndex));
  return group;
}

std::shared_ptr<VideoSampleGroup> Group(double timeMs) { return Group(GroupParams{timeMs}); }

// Records the times of the groups that reach the render callable.
class Recorder {
 public:
  VideoQueue::RenderCallback Callback() {
    // The callable keeps a plain pointer to the recorder, so the recorder must outlive the queue.
    // An empty group is recorded as time 0.
    return [this](const std::shared_ptr<VideoSampleGroup>& g) {
      std::lock_guard<std::mutex> guard(mutex_);
      times_.push_back(g->samples.empty() ? 0.0 : g->samples[0]->meta->media_time_ms);
      cond_.notify_all();
    };
  }
  // Returns false if the count is not reached within the guard time. A true result shows that the
  // callable has recorded the group, not that the queue's task has ended.
  bool WaitCount(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, kGuard, [&] { return times_.size() >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    times_.clear();
  }
  std::vector<double> Times() {
    std::lock_guard<std::mutex> guard(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<double> times_;
};

// A one-shot gate for a render callable that must block.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    cond_.notify_all();
  }
  // Entering is announced before blocking, so once WaitEntered returns the worker is known to be
  // inside the callable. The gate stays open after Open, and later passes go straight through.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    cond_.notify_all();
    cond_.wait(lock, [&] { return open_; });
  }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag is kept, so it does not matter whether the worker arrives before or after this wait
    // begins.
    cond_.wait(lock, [&] { return entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
  bool entered_ = false;
};

class VideoQueueTest : public ::testing::Test {
 protected:
  // Queues are held by the test body and are destroyed before the fixture's members, so the
  // recorder is still there when a queue's worker finishes.
  std::unique_ptr<VideoQueue> MakeQueue(double startMs, double rate = 1.0,
                                        PlayClock::SyncMode mode =
                                            PlayClock::kClockFollowsLateVideo) {
    return std::make_unique<VideoQueue>(recorder_.Callback(), startMs, rate, mode, steady_);
  }
  // The first group after construction or Reset is presented at once.
  void PresentFirst(VideoQueue& queue, double timeMs) {
    // Counting from the present size lets this work after earlier groups. The assertion leaves
    // this helper alone on failure, and the calling test goes on.
    const size_t before = recorder_.Times().size();
    queue.QueueSampleGroup(Group(timeMs), false);
    ASSERT_TRUE(recorder_.WaitCount(before + 1));
  }

  std::shared_ptr<ManualSteadyClock> steady_ = std::make_shared<ManualSteadyClock>();
  Recorder recorder_;
};

TEST_F(VideoQueueTest, ClockRunsFromConstruction) {
  auto queue = MakeQueue(1000.0, 2.0);
  EXPECT_EQ(queue->GetRate(), 2.0);
  EXPECT_EQ(queue->GetSyncMode(), PlayClock::kClockFollowsLateVideo);
  steady_->Advance(10 * kMs);
  // At rate 2, 10 ms of steady time are 20 ms of media time: 1000 + 20.
  EXPECT_EQ(queue->GetTime(), 1020.0);
}

// One pump group after the first: how long it waits and where the clock is afterwards.
TEST_F(VideoQueueTest, SyncModesWaitAndAdjustTheClock) {
  struct Case {
    const char* what;
    PlayClock::SyncMode mode;
    double rate;
    double clockMs;
    double groupMs;
    bool immediate;
    int64_t waitNs;  // 0: presented without waiting
    double clockAfterMs;
    bool lateLogged = false;  // more than 100 ms past the due time
  } cases[] = {
      {"mode 1 early: (2000 - 5 - 1900) ms", PlayClock::kClockFollowsLateVideo, 1.0, 1900, 2000,
       false, 95 * kMs, 1995},
      {"mode 1 early at rate 2: half the wall time", PlayClock::kClockFollowsLateVideo, 2.0, 1900,
       2000, false, 47'500'000, 1995},
      {"mode 1 inside the 5 ms lead", PlayClock::kClockFollowsLateVideo, 1.0, 1996, 2000, false, 0,
       1996},
      {"mode 1 50 ms late: set back", PlayClock::kClockFollowsLateVideo, 1.0, 2050, 2000, false, 0,
       2000},
      {"mode 1 10 ms late: kept", PlayClock::kClockFollowsLateVideo, 1.0, 2010, 2000, false, 0,
       2010},
      {"mode 1 immediate: no wait", PlayClock::kClockFollowsLateVideo, 1.0, 1900, 2000, true, 0,
       1900},
      {"mode 0 early", PlayClock::kVideoWaitsForClock, 1.0, 1900, 2000, false, 95 * kMs, 1995},
      {"mode 0 late: clock untouched", PlayClock::kVideoWaitsForClock, 1.0, 2050, 2000, false, 0,
       2050},
      {"mode 2 early: no wait, clock set", PlayClock::kClockFollowsVideo, 1.0, 1900, 2000, false,
       0, 2000},
      {"mode 2 late: clock set", PlayClock::kClockFollowsVideo, 1.0, 2300, 2000, false, 0, 2000,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.Clear();
    auto queue = MakeQueue(c.clockMs, c.rate, c.mode);
    // Uses up the first group's exemption from waiting. Its time equals the clock, so it is
    // neither early nor late and leaves the clock where the case wants it.
    PresentFirst(*queue, c.clockMs);
    std::string log = vlm_test::CapturedLog([&] {
      queue->QueueSampleGroup(Group(c.groupMs), c.immediate);
      if (c.waitNs > 0) {
        // The worker must already be asleep on the clock before it is advanced. Otherwise it would
        // compute its deadline after the step and wait for time that nobody adds.
        steady_->WaitForWaiters(1);
        EXPECT_EQ(steady_->NextDeadlineNs() - steady_->NowNs(), c.waitNs);
        EXPECT_EQ(recorder_.Times().size(), 1u);
        steady_->Advance(c.waitNs);
      }
      ASSERT_TRUE(recorder_.WaitCount(2));
      // The recorder is notified from inside the render callable, so the task may still be
      // running. Clock and position are read after it has ended.
      queue->WaitFinish();
    });
    EXPECT_EQ(queue->GetTime(), c.clockAfterMs);
    EXPECT_EQ(queue->GetVideoPosition().timeMs, c.groupMs);
    // The 300 comes from the last case, 2300 - 2000. Being 50 ms late stays below the logging
    // limit.
    EXPECT_EQ(vlm_test::Contains(log, "sample too late: 300.000000ms"), c.lateLogged) << log;
  }
}

TEST_F(VideoQueueTest, LateAbove100MsIsLoggedAndTheClockSetBack) {
  auto queue = MakeQueue(2150.0);
  // This group is far behind the clock, yet as the first one it does not move it: the message
  // below still reports a media time of 2150. It is sent before capturing so that the log holds
  // the second group alone.
  PresentFirst(*queue, 0.0);
  const std::string log = vlm_test::CapturedLog([&] {
    queue->QueueSampleGroup(Group(2000.0), false);
    queue->WaitFinish();
  });
  EXPECT_TRUE(vlm_test::Contains(log,
                                 "VideoQueue queue sample, sample too late: 150.000000ms, sample "
                                 "time: 2000.000000ms, media time: 2150.000000ms"))
      << log;
  EXPECT_EQ(queue->GetTime(), 2000.0);
}

TEST_F(VideoQueueTest, MoreThan5000MsEarlyWarnsAndStillWaits) {
  auto queue = MakeQueue(0.0);
  PresentFirst(*queue, 0.0);
  const std::string log = vlm_test::CapturedLog([&] {
    queue->QueueSampleGroup(Group(6005.0), false);
    // Once the worker sleeps, the warning has been written, so the capture can end while the group
    // is still waiting. The wait is 6005 - 5 - 0 = 6000 ms.
    steady_->WaitForWaiters(1);
  });
  EXPECT_TRUE(vlm_test::Contains(log, "VideoQueue queue sample, sample too early: 6000ms, sample "
                                      "time: 6005ms, media time: 0ms"))
      << log;
  EXPECT_EQ(steady_->NextDeadlineNs() - steady_->NowNs(), 6000 * kMs);
  steady_->Advance(6000 * kMs);
  ASSERT_TRUE(recorder_.WaitCount(2));
}

// In mode 1 a group with a known duration sets the next group's due time, whatever the next
// group's own time says.
TEST_F(VideoQueueTest, NextDueTimeIsClockPlusDuration) {
  auto queue = MakeQueue(1000.0);
  PresentFirst(*queue, 1000.0);
  // This group is presented at once because it is due at 1000, the clock's present time. Its
  // duration of 40 is what makes 1040 the next due time.
  queue->QueueSampleGroup(Group(GroupParams{1000.0, 40.0}), false);  // due at 1000 + 40
  ASSERT_TRUE(recorder_.WaitCount(2));
  queue->QueueSampleGroup(Group(GroupParams{1010.0, -1.0}), false);
  steady_->WaitForWaiters(1);
  EXPECT_EQ(steady_->NextDeadlineNs() - steady_->NowNs(), 35 * kMs);  // 1040 - 5 - 1000
  steady_->Advance(35 * kMs);
  ASSERT_TRUE(recorder_.WaitCount(3));
  queue->WaitFinish();
  // The clock had reached 1035, which is 25 ms past the group's own time, so it was set back.
  EXPECT_EQ(queue->GetTime(), 1010.0);  // 1035 is more than 10 ms past the group's own 1010
  // Unknown duration: the next group is due at its own time again.
  queue->QueueSampleGroup(Group(1020.0), false);
  steady_->WaitForWaiters(1);
  // Counted from the clock just set back: 1020 - 5 - 1010 = 5.
  EXPECT_EQ(steady_->NextDeadlineNs() - steady_->NowNs(), 5 * kMs);
  steady_->Advance(5 * kMs);
  ASSERT_TRUE(recorder_.WaitCount(4));
}

TEST_F(VideoQueueTest, PausedClockHoldsPumpGroupsUntilResumed) {
  auto queue = MakeQueue(0.0);
  PresentFirst(*queue, 0.0);
  queue->Pause();
  // Time 0 would be due at once on a running clock, so the pause is the one thing holding this
  // group.
  queue->QueueSampleGroup(Group(0.0), false);
  for (int i = 0; i < 3; ++i) {  // the 10 ms polls of a stopped clock
    steady_->WaitForWaiters(1);
    EXPECT_EQ(steady_->NextDeadlineNs() - steady_->NowNs(), 10 * kMs);
    steady_->Advance(10 * kMs);
  }
  EXPECT_EQ(recorder_.Times().size(), 1u);
  // Resuming while the worker sleeps in a poll means that the next 10 ms step wakes it to a
  // running clock. The group is then 10 ms late at most and is rendered.
  steady_->WaitForWaiters(1);
  queue->Resume(0.0);
  steady_->Advance(10 * kMs);
  ASSERT_TRUE(recorder_.WaitCount(2));
}

TEST_F(VideoQueueTest, FirstGroupAfterResetIsPresentedWhilePaused) {
  auto queue = MakeQueue(500.0);
  auto first = Group(500.0);
  // A clip index other than 0 makes it visible that Reset puts the position back to its defaults.
  first->samples[0]->meta->clip_index = 4;
  queue->QueueSampleGroup(first, false);
  ASSERT_TRUE(recorder_.WaitCount(1));
  queue->WaitFinish();
  EXPECT_EQ(queue->GetVideoPosition().clipIndex, 4);

  queue->Reset();
  EXPECT_FALSE(queue->FirstGroupPresented());
  EXPECT_EQ(queue->GetTime(), 0.0);
  EXPECT_FALSE(queue->GetRunState().started);
  const VideoQueue::VideoPosition reset = queue->GetVideoPosition();
  EXPECT_EQ(reset.timeMs, -1.0);
  EXPECT_EQ(reset.clipIndex, 0);
  EXPECT_EQ(reset.cutsceneClipIndex, -1);

  // Resume followed by Pause leaves the clock stopped at 3000. The group at 9000 is far ahead of
  // it and is still presented, as the first since Reset, and the clock keeps its 3000.
  queue->Resume(3000.0);
  queue->Pause();
  queue->QueueSampleGroup(Group(9000.0), false);
  ASSERT_TRUE(recorder_.WaitCount(2));
  EXPECT_TRUE(queue->FirstGroupPresented());
  EXPECT_EQ(queue->GetTime(), 3000.0);
}

TEST_F(VideoQueueTest, PositionComesFromTheFirstSampleAndTheFirstCutsceneSample) {
  auto queue = MakeQueue(0.0);
  auto group = Group(GroupParams{250.0, -1.0, 3});
  // The times all differ, so a position field filled from the wrong source would be noticed:
  // srcTimeMs comes from frame_time_ms, startGapMs from repeat_offset_ms and readSrcTimeMs from
  // source_time_ms.
  MediaSampleMeta& meta = *group->samples[0]->meta;
  meta.track_name = "video";
  meta.frame_time_ms = 1250.0;
  meta.repeat_offset_ms = 66.0;
  meta.source_time_ms = 1200.0;
  meta.metadata["fromFrontCacher"] = true;
  group->secondSamples.push_back(Sample(250.0, -1.0, 2));
  queue->QueueSampleGroup(group, false);
  queue->WaitFinish();
  const VideoQueue::VideoPosition p = queue->GetVideoPosition();
  EXPECT_EQ(p.timeMs, 250.0);
  EXPECT_EQ(p.trackName, "video");
  EXPECT_EQ(p.clipIndex, 3);
  EXPECT_EQ(p.srcTimeMs, 1250.0);
  EXPECT_EQ(p.startGapMs, 66.0);
  EXPECT_EQ(p.readSrcTimeMs, 1200.0);
  EXPECT_TRUE(p.fromFrontCacher);
  EXPECT_EQ(p.cutsceneClipIndex, 2);

  // A side value of another type counts as absent; an empty group has time 0.
  auto odd = Group(300.0);
  // An int of 1 rather than a bool: the value is not converted, so the flag reads false.
  odd->samples[0]->meta->metadata["fromFrontCacher"] = 1;
  // Sent as immediate, since the clock stands near 0 and nobody advances it. The missing cutscene
  // sample puts that clip index back to -1.
  queue->QueueSampleGroup(odd, true);
  queue->WaitFinish();
  EXPECT_FALSE(queue->GetVideoPosition().fromFrontCacher);
  EXPECT_EQ(queue->GetVideoPosition().cutsceneClipIndex, -1);
  queue->QueueSampleGroup(std::make_shared<VideoSampleGroup>(), true);
  queue->WaitFinish();
  EXPECT_EQ(queue->GetVideoPosition().timeMs, 0.0);
}

TEST_F(VideoQueueTest, DiscardFlagUpdatesThePositionWithoutRendering) {
  auto queue = MakeQueue(0.0);
  auto group = Group(0.0);
  // With this flag the group goes through the queue like others, but the render callable is
  // skipped. The position still moves to the group's time, 0.
  group->flags = 2;
  const std::string log = vlm_test::CapturedLog([&] {
    queue->QueueSampleGroup(group, false);
    queue->WaitFinish();
  });
  EXPECT_TRUE(vlm_test::Contains(log, " discard video sample group: 0")) << log;
  EXPECT_TRUE(recorder_.Times().empty());
  EXPECT_EQ(queue->GetVideoPosition().timeMs, 0.0);
}

TEST_F(VideoQueueTest, SlowRenderIsLoggedWithTheGroupDescription) {
  auto steady = steady_;
  VideoQueue queue(
      [steady](const std::shared_ptr<VideoSampleGroup>&) { steady->Advance(150 * kMs); }, 0.0,
      1.0, PlayClock::kClockFollowsLateVideo, steady_);
  auto group = Group(GroupParams{40.0, -1.0, 1});
  group->samples[0]->meta->frame_time_ms = 12.5;
  // The cutscene sample keeps its default frame time, which the description prints as -1.
  group->secondSamples.push_back(Sample(40.0, -1.0, 0));
  const std::string log = vlm_test::CapturedLog([&] {
    queue.QueueSampleGroup(group, false);
    queue.WaitFinish();
  });
  EXPECT_TRUE(vlm_test::Contains(
      log,
      "render video sample group cost too much time: 150ms, sample desc: sample time: "
      "40.000000, clip: 1, src: 12.500000, format: nv12, part count: 1, cs sample time: "
      "40.000000, clip: 0, src: -1.000000, format: nv12, part count: 1"))
      << log;
}

// Two tasks fill the worker (the running one counts): the third call waits for the running one.
TEST_F(VideoQueueTest, ThirdQueuedGroupBlocksUntilTheRunningTaskEnds) {
  // The gate, the list and its mutex are declared before the queue, so they are destroyed after it
  // and the callable's references stay valid.
  Gate gate;
  std::vector<double> rendered;
  std::mutex renderedMutex;
  VideoQueue queue(
      [&](const std::shared_ptr<VideoSampleGroup>& g) {
        if (g->samples[0]->meta->media_time_ms == 1.0) gate.Pass();
        std::lock_guard<std::mutex> guard(renderedMutex);
        rendered.push_back(g->samples[0]->meta->media_time_ms);
      },
      0.0, 1.0, PlayClock::kClockFollowsLateVideo, steady_);
  queue.QueueSampleGroup(Group(1.0), true);  // runs and blocks in the callable
  gate.WaitEntered();
  queue.QueueSampleGroup(Group(2.0), true);  // the second task: returns at once
  std::atomic<bool> thirdReturned{false};
  std::thread loop([&] {
    queue.QueueSampleGroup(Group(3.0), true);
    thirdReturned = true;
  });
  EXPECT_FALSE(queue.IsIdle());
  // The gate is closed, so the running task cannot end and no place can become free. The check
  // holds whether or not the new thread has already reached its call.
  EXPECT_FALSE(thirdReturned.load());
  gate.Open();
  loop.join();
  EXPECT_TRUE(thirdReturned.load());
  queue.WaitFinish();
  EXPECT_TRUE(queue.IsIdle());
  std::lock_guard<std::mutex> guard(renderedMutex);
  EXPECT_EQ(rendered, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST_F(VideoQueueTest, FlushDropsPumpGroupsAndSparesImmediateOnes) {
  auto queue = MakeQueue(0.0);
  PresentFirst(*queue, 0.0);
  queue->QueueSampleGroup(Group(5000.0), false);  // waits for its time
  steady_->WaitForWaiters(1);
  // An immediate group does not wait for its time, but it does queue behind the one at 5000, which
  // is still asleep on the clock. Flush ends that sleep and drops the group, and this one is then
  // rendered.
  queue->QueueSampleGroup(Group(7000.0), true);
  queue->Flush();
  EXPECT_TRUE(queue->Wait(1000.0));  // a flushing queue does not wait
  queue->WaitFinish();
  EXPECT_EQ(recorder_.Times(), (std::vector<double>{0.0, 7000.0}));
  queue->StopFlush();

  queue->QueueSampleGroup(Group(9000.0), false);  // waits again once the flush has ended
  steady_->WaitForWaiters(1);
  // Cancel also ends the pending wait without rendering, and unlike Flush it is lasting: Wait now
  // reports false and even an immediate group is dropped.
  queue->Cancel();
  queue->WaitFinish();
  EXPECT_FALSE(queue->Wait(1.0));
  queue->QueueSampleGroup(Group(0.0), true);  // dropped after Cancel
  queue->WaitFinish();
  EXPECT_EQ(recorder_.Times(), (std::vector<double>{0.0, 7000.0}));
}

TEST_F(VideoQueueTest, ResetEndsAPendingWaitAndAcceptsGroupsAgain) {
  auto queue = MakeQueue(0.0);
  PresentFirst(*queue, 0.0);
  queue->QueueSampleGroup(Group(8000.0), false);
  steady_->WaitForWaiters(1);
  queue->Reset();
  // Checked without WaitFinish: by the time Reset returns, the pending task has ended and its
  // group was dropped, not rendered.
  EXPECT_TRUE(queue->IsIdle());
  EXPECT_EQ(recorder_.Times().size(), 1u);
  // Reset stops the clock at 0, so it is started again here. The exemption for the first group
  // applies anew, which is what PresentFirst relies on.
  queue->Resume(100.0);
  PresentFirst(*queue, 100.0);
  EXPECT_EQ(recorder_.Times(), (std::vector<double>{0.0, 100.0}));
}

// Standard output through a pipe read on a thread of its own, so a test can wait for a line
// that is written while its own thread is blocked elsewhere.
class StdoutPipe {
 public:
  StdoutPipe() {
    // Text still buffered belongs to the old output and must leave before descriptor 1 is
    // redirected. The saved copy lets Finish restore it.
    std::fflush(stdout);
    saved_ = ::dup(1);
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    // The thread starts in the constructor's body, when the mutex, condition and text declared
    // after it already exist. Its loop ends when read returns 0, which needs the last write end of
    // the pipe to be closed.
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[512];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        text_.append(buf, static_cast<size_t>(n));
        cond_.notify_all();
      }
      ::close(fd);
    });
  }
  void WaitFor(const std::string& part) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return text_.find(part) != std::string::npos; });
  }
  std::string Finish() {
    // The order matters: flushing sends the rest into the pipe, restoring descriptor 1 closes its
    // last write end, and then the reader can end and be joined. Joining earlier would hang.
    // Finish has to be called once, because destroying a thread that was not joined terminates the
    // program.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    reader_.join();
    return text_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::string text_;
};

TEST_F(VideoQueueTest, DestructorReportsABlockedRenderCallable) {
  Gate gate;
  auto queue = std::make_unique<VideoQueue>(
      [&](const std::shared_ptr<VideoSampleGroup>&) { gate.Pass(); }, 0.0, 1.0,
      PlayClock::kClockFollowsLateVideo, steady_);
  queue->QueueSampleGroup(Group(0.0), false);
  gate.WaitEntered();
  StdoutPipe out;
  // Destroying the queue blocks until the callable returns, so it happens on another thread while
  // this one watches for the message and then opens the gate.
  std::thread release([&] { queue.reset(); });
  out.WaitFor(" VideoQueue release");
  gate.Open();
  release.join();
  const std::string log = out.Finish();
  EXPECT_TRUE(vlm_test::Contains(log, " VideoQueue release, rendercallback may blocked")) << log;
  EXPECT_TRUE(vlm_test::Contains(log, " VideoQueue released")) << log;

  // A queue with nothing running is released without the warning.
  auto idle = MakeQueue(0.0);
  const std::string quiet = vlm_test::CapturedLog([&] { idle.reset(); });
  EXPECT_FALSE(vlm_test::Contains(quiet, "may blocked")) << quiet;
  EXPECT_TRUE(vlm_test::Contains(quiet, " VideoQueue released")) << quiet;
}

// The queue's constructor sets its rate through SetRate: a bad rate leaves 1.0.
TEST_F(VideoQueueTest, ConstructorRefusesABadRate) {
  // NaN is listed because it compares false with every number, so a plain test for zero or less
  // would let it through.
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
    std::unique_ptr<VideoQueue> queue;
    const std::string log = vlm_test::CapturedLog([&] { queue = MakeQueue(0.0, bad); });
    EXPECT_TRUE(vlm_test::Contains(log, "PlayClock invalid rate")) << log;
    EXPECT_EQ(queue->GetRate(), 1.0);
    PresentFirst(*queue, 0.0);
    queue->QueueSampleGroup(Group(100.0), false);
    steady_->WaitForWaiters(1);
    // The wait confirms that the rate in effect is 1.0: 100 - 5 - 0 = 95 ms of media time take 95
    // ms of steady time.
    EXPECT_EQ(steady_->NextDeadlineNs() - steady_->NowNs(), 95 * kMs);
    steady_->Advance(95 * kMs);
    queue->WaitFinish();
    recorder_.Clear();
  }
}

}  // namespace
}  // namespace vlm
