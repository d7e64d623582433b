// The engine's media clock: media time in ms that runs from the steady clock at a rate, with
// pause and resume. The video queue derives from it and the audio player paces by it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/SteadyClock.h"

namespace vlm {

class PlayClock {
 public:
  // How the video queue and the clock follow each other.
  enum SyncMode : int {
    kVideoWaitsForClock = 0,      // the clock is never changed by the video
    kClockFollowsLateVideo = 1,   // a presentation > 10 ms late sets the clock back (the engine's)
    kClockFollowsVideo = 2,       // video does not wait; each group sets the clock
  };

  // Whether the clock has a time base and whether it is frozen, read together.
  struct RunState {
    bool started = false;
    bool paused = false;
  };

  explicit PlayClock(std::shared_ptr<SteadyClock> steadyClock = SteadyClock::System());
  virtual ~PlayClock();
  PlayClock(const PlayClock&) = delete;
  PlayClock& operator=(const PlayClock&) = delete;

  // Media time in ms, truncated to whole microseconds; 0 when not started.
  virtual double GetTime();
  // Moves a started clock to `timeMs`; no effect when not started.
  virtual void SetTime(double timeMs);
  // Back to not started.
  virtual void ResetClock();
  // A rate that is not finite and above 0 is refused (logged); the previous rate stays.
  virtual void SetRate(double rate);
  virtual double GetRate();
  virtual void Pause();
  // Starts the clock at `timeMs` when it is not started; otherwise resumes it when paused.
  virtual void Resume(double timeMs);
  virtual SyncMode GetSyncMode();
  virtual void SetSyncMode(const SyncMode& mode);

  RunState GetRunState();
  // The steady clock this clock runs from; users that pace by this clock wait on it too.
  const std::shared_ptr<SteadyClock>& GetSteadyClock() const { return steadyClock_; }

 protected:
  // Media ns at steady time `nowNs`; mutex_ held.
  int64_t MediaNsLocked(int64_t nowNs) const;

  const std::shared_ptr<SteadyClock> steadyClock_;
  double rate_ = 1.0;
  SyncMode syncMode_ = kVideoWaitsForClock;
  bool started_ = false;
  bool paused_ = false;
  int64_t baseWallNs_ = 0;
  int64_t pauseStartNs_ = 0;
  int64_t baseMediaNs_ = 0;
  int64_t pausedTotalNs_ = 0;
  std::mutex mutex_;
};

}  // namespace vlm
