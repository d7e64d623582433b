// The steady (monotonic) clock of the playback engine, with the timed wait that goes with it.
// Production code uses SteadyClock::System(); tests inject ManualSteadyClock, so that every
// time stamp and every timed wait of the clock, the video queue and the audio feeder follows
// the test's own time instead of the wall.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vlm {

class SteadyClock {
 public:
  virtual ~SteadyClock() = default;

  // Nanoseconds of the monotonic clock.
  virtual int64_t NowNs() = 0;

  // `lock` holds the mutex that guards what `cond`'s waiters check. Returns when `cond` is
  // notified (or wakes spuriously), or with std::cv_status::timeout once NowNs() has reached
  // `deadlineNs`. Callers re-check their predicate either way.
  virtual std::cv_status WaitUntil(std::condition_variable& cond,
                                   std::unique_lock<std::mutex>& lock, int64_t deadlineNs) = 0;

  // The process-wide std::chrono::steady_clock.
  static const std::shared_ptr<SteadyClock>& System();
};

// A clock that moves only when told to. A waiter whose deadline has passed is woken by
// Advance/Set; WaitForWaiters lets a test know that a thread has reached its timed wait.
// Advance and Set must not race the destruction of a waiter's condition variable (call them
// from the thread that owns the waiting objects).
class ManualSteadyClock : public SteadyClock {
 public:
  explicit ManualSteadyClock(int64_t startNs = 1'000'000'000) : nowNs_(startNs) {}

  int64_t NowNs() override;
  std::cv_status WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                           int64_t deadlineNs) override;

  void Set(int64_t nowNs);
  void Advance(int64_t ns) { Set(NowNs() + ns); }
  void AdvanceMs(double ms) { Advance(static_cast<int64_t>(ms * 1e6)); }

  // Blocks until at least `count` threads wait in WaitUntil for a deadline still ahead (a
  // waiter whose deadline has passed is on its way out).
  void WaitForWaiters(size_t count);
  size_t Waiters();
  // The earliest deadline still ahead among the waiters, or -1 when there is none.
  int64_t NextDeadlineNs();

 private:
  struct Waiter {
    std::condition_variable* cond;
    std::mutex* mutex;
    int64_t deadlineNs;
  };

  size_t AheadLocked() const;

  std::mutex mutex_;
  std::condition_variable waitersChanged_;
  int64_t nowNs_;
  std::vector<Waiter*> waiters_;
};

}  // namespace vlm
