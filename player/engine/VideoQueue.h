// Presents the engine's video sample groups when the play clock reaches their time, on one
// worker thread "VideoQueueCallback", and is itself the engine's play clock.
//
// The worker holds at most two presentation tasks, the running one counted, so the engine's
// loop thread blocks in QueueSampleGroup while it is one group ahead of the one on screen.
// Every timed wait sits on queueCond_, so Flush, Cancel and Reset end it at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "av_toolbox/VideoSampleGroup.h"
#include "engine/PlayClock.h"
#include "kerfabase/dispatch_queue.h"

namespace vlm {

class VideoQueue : public PlayClock {
 public:
  using RenderCallback = std::function<void(const std::shared_ptr<VideoSampleGroup>&)>;

  // What the last presented group was; the values here are those before any presentation.
  struct VideoPosition {
    double timeMs = -1.0;
    std::string trackName;
    int clipIndex = 0;
    double srcTimeMs = 0.0;
    double startGapMs = 0.0;
    double readSrcTimeMs = 0.0;
    bool fromFrontCacher = false;
    int cutsceneClipIndex = -1;
  };

  // The clock runs from construction on: SetRate, SetSyncMode, then Resume(startTimeMs).
  VideoQueue(RenderCallback renderCallback, double startTimeMs, double rate, SyncMode mode,
             std::shared_ptr<SteadyClock> steadyClock = SteadyClock::System());
  ~VideoQueue() override;

  // Blocks while two tasks are queued (the running one counts). Dropped after Cancel.
  void QueueSampleGroup(const std::shared_ptr<VideoSampleGroup>& group, bool immediate);
  // Returns once every queued task has run. Not from the render callable.
  void WaitFinish();
  // Pending groups skip their waits and are dropped, except immediate ones.
  void Flush();
  // Ends a flush once the pending tasks have run.
  void StopFlush();
  // No more groups; every wait ends.
  void Cancel();
  // Empties the queue and resets the clock (not started), the flags and the position.
  void Reset();

  VideoPosition GetVideoPosition();
  // Whether the first group since construction or Reset has been handled.
  bool FirstGroupPresented() const { return firstGroupPresented_.load(); }
  // Whether no task is queued or running.
  bool IsIdle() const { return worker_->IsFinished(); }

  // The worker's timed wait of `ms` (rounded to µs): false only when the queue is cancelled;
  // true at the deadline or at once while flushing.
  bool Wait(double ms);

 private:
  void PresentTask(const std::shared_ptr<VideoSampleGroup>& group, bool immediate);
  void RenderSample(const std::shared_ptr<VideoSampleGroup>& group, double sampleTimeMs);

  RenderCallback renderCallback_;
  std::mutex queueMutex_;
  std::condition_variable queueCond_;
  bool cancelled_ = false;
  std::atomic<bool> flushing_{false};
  std::atomic<bool> firstGroupPresented_{false};
  std::mutex positionMutex_;
  VideoPosition position_;
  std::optional<double> nextDueTime_;  // worker thread, and Reset once the worker is idle
  std::atomic<bool> callbackReturned_{true};
  std::unique_ptr<kerfa::DispatchQueue> worker_;  // last: its thread runs on the members above
};

}  // namespace vlm
