/*
 * Supplies time and timed waits from either the system's monotonic clock or a hand-driven one. The
 * manual clock keeps a list of waiting threads: WaitUntil registers there, Set moves the time and
 * wakes those whose deadline has come, and WaitForWaiters watches the list change.
 */
#include "engine/SteadyClock.h"

#include <algorithm>
#include <chrono>

namespace vlm {

namespace {

class SystemSteadyClock : public SteadyClock {
 public:
  int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::cv_status WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                           int64_t deadlineNs) override {
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
    return cond.wait_until(lock, deadline);
  }
};

}  // namespace

const std::shared_ptr<SteadyClock>& SteadyClock::System() {
  static const std::shared_ptr<SteadyClock> clock = std::make_shared<SystemSteadyClock>();
  return clock;
}

int64_t ManualSteadyClock::NowNs() {
  std::lock_guard<std::mutex> guard(mutex_);
  return nowNs_;
}

std::cv_status ManualSteadyClock::WaitUntil(std::condition_variable& cond,
                                            std::unique_lock<std::mutex>& lock,
                                            int64_t deadlineNs) {
  // Lives on this thread's stack, so it must leave waiters_ before the function returns.
  Waiter self{&cond, lock.mutex(), deadlineNs};
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (nowNs_ >= deadlineNs) return std::cv_status::timeout;
    waiters_.push_back(&self);
    waitersChanged_.notify_all();
  }
  // The caller's mutex stays held from the check above until wait() releases it, and Set()
  // notifies under that mutex, so a wake-up for this deadline cannot be lost.
  cond.wait(lock);
  std::lock_guard<std::mutex> guard(mutex_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), &self), waiters_.end());
  waitersChanged_.notify_all();
  // The clock decides the result, not the cause of the wake-up: a notification arriving after the
  // deadline still reports timeout.
  return nowNs_ >= deadlineNs ? std::cv_status::timeout : std::cv_status::no_timeout;
}

void ManualSteadyClock::Set(int64_t nowNs) {
  // Due waiters are copied because their stack entries may vanish once mutex_ is released.
  // WaitUntil takes the caller's mutex first and mutex_ second, so locking w.mutex with mutex_
  // held could deadlock.
  std::vector<Waiter> due;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    nowNs_ = nowNs;
    for (const Waiter* w : waiters_) {
      if (w->deadlineNs <= nowNs_) due.push_back(*w);
    }
  }
  for (const Waiter& w : due) {
    std::lock_guard<std::mutex> guard(*w.mutex);
    w.cond->notify_all();
  }
}

void ManualSteadyClock::WaitForWaiters(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  waitersChanged_.wait(lock, [&] { return AheadLocked() >= count; });
}

size_t ManualSteadyClock::Waiters() {
  std::lock_guard<std::mutex> guard(mutex_);
  return AheadLocked();
}

size_t ManualSteadyClock::AheadLocked() const {
  return static_cast<size_t>(std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter* w) {
    return w->deadlineNs > nowNs_;
  }));
}

int64_t ManualSteadyClock::NextDeadlineNs() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Negative means none found yet. With now 100 and deadlines 90, 150 and 120, the result is 120.
  int64_t next = -1;
  for (const Waiter* w : waiters_) {
    if (w->deadlineNs > nowNs_ && (next < 0 || w->deadlineNs < next)) next = w->deadlineNs;
  }
  return next;
}

}  // namespace vlm
