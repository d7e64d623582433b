/*
 * Derives media time from a steady clock: a base pair of steady and media time, the total paused
 * time and the rate, all guarded by mutex_. Time stays at 0 until the first Resume sets the base.
 * SetTime and SetRate then move the base to the present moment, while Pause and Resume only
 * account for the gap. Methods that need the steady time read it before taking the lock.
 */
#include "engine/PlayClock.h"

#include <cmath>
#include <utility>

#include "logging/llog.h"

namespace vlm {

namespace {

// ms to ns through whole microseconds, halves away from zero.
int64_t MsToRoundedNs(double ms) { return std::llround(ms * 1000.0) * 1000; }

}  // namespace

PlayClock::PlayClock(std::shared_ptr<SteadyClock> steadyClock)
    : steadyClock_(steadyClock ? std::move(steadyClock) : SteadyClock::System()) {}

PlayClock::~PlayClock() = default;

// While paused, time is measured up to the start of the pause and so stands still. Example: base
// 1000 ms, 500 ms elapsed, 100 ms of it paused, rate 2 gives 1000 + 400 * 2 = 1800 ms.
int64_t PlayClock::MediaNsLocked(int64_t nowNs) const {
  const int64_t ref = paused_ ? pauseStartNs_ : nowNs;
  const int64_t elapsed = ref - baseWallNs_ - pausedTotalNs_;
  return baseMediaNs_ + static_cast<int64_t>(static_cast<double>(elapsed) * rate_);
}

double PlayClock::GetTime() {
  const int64_t now = steadyClock_->NowNs();
  std::lock_guard<std::mutex> guard(mutex_);
  if (!started_) return 0.0;
  return static_cast<double>(MediaNsLocked(now) / 1000) / 1000.0;
}

void PlayClock::SetTime(double timeMs) {
  const int64_t now = steadyClock_->NowNs();
  std::lock_guard<std::mutex> guard(mutex_);
  if (!started_) return;
  baseWallNs_ = now;
  baseMediaNs_ = MsToRoundedNs(timeMs);
  pausedTotalNs_ = 0;
  // The running pause restarts at the new base; with the old start the elapsed time would be
  // negative.
  if (paused_) pauseStartNs_ = now;
}

// The rate and the sync mode survive a reset.
void PlayClock::ResetClock() {
  const int64_t now = steadyClock_->NowNs();
  std::lock_guard<std::mutex> guard(mutex_);
  started_ = false;
  paused_ = false;
  pausedTotalNs_ = 0;
  pauseStartNs_ = now;
  baseWallNs_ = now;
  baseMediaNs_ = 0;
}

void PlayClock::SetRate(double rate) {
  // A zero, negative or NaN rate would stop or reverse the clock and make the queue's and the
  // audio feeder's waits (early / rate) infinite or negative.
  if (!std::isfinite(rate) || rate <= 0.0) {
    // GetRate takes mutex_, so this must stay ahead of the lock below.
    LLOG(E) << "PlayClock invalid rate: " << rate << ", keep rate: " << GetRate();
    return;
  }
  const int64_t now = steadyClock_->NowNs();
  std::lock_guard<std::mutex> guard(mutex_);
  if (!started_) {
    rate_ = rate;
    return;
  }
  // Taken at the old rate, so that media time does not jump when the rate changes.
  const int64_t media = MediaNsLocked(now);
  rate_ = rate;
  baseWallNs_ = now;
  baseMediaNs_ = media / 1000 * 1000;
  pausedTotalNs_ = 0;
  if (paused_) pauseStartNs_ = now;
}

double PlayClock::GetRate() {
  std::lock_guard<std::mutex> guard(mutex_);
  return rate_;
}

void PlayClock::Pause() {
  const int64_t now = steadyClock_->NowNs();
  std::lock_guard<std::mutex> guard(mutex_);
  // A repeated Pause must not move the pause start, or the frozen time would jump ahead.
  if (!started_ || paused_) return;
  pauseStartNs_ = now;
  paused_ = true;
}

// On a clock already started, `timeMs` is ignored.
void PlayClock::Resume(double timeMs) {
  const int64_t now = steadyClock_->NowNs();
  std::lock_guard<std::mutex> guard(mutex_);
  if (!started_) {
    baseWallNs_ = now;
    baseMediaNs_ = MsToRoundedNs(timeMs);
    pausedTotalNs_ = 0;
    started_ = true;
    paused_ = false;
  } else if (paused_) {
    paused_ = false;
    pausedTotalNs_ += now - pauseStartNs_;
  }
}

PlayClock::SyncMode PlayClock::GetSyncMode() {
  std::lock_guard<std::mutex> guard(mutex_);
  return syncMode_;
}

void PlayClock::SetSyncMode(const SyncMode& mode) {
  std::lock_guard<std::mutex> guard(mutex_);
  syncMode_ = mode;
}

PlayClock::RunState PlayClock::GetRunState() {
  std::lock_guard<std::mutex> guard(mutex_);
  return RunState{started_, paused_};
}

}  // namespace vlm
