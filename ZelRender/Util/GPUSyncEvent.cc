#include "Util/GPUSyncEvent.h"

#include <algorithm>
#include <chrono>

#include "logging/llog.h"

namespace zelrender {

namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kLongestWaitNs = 60000 * kNsPerMs;
}  // namespace

GPUSyncEvent::GPUSyncEvent(bool initiallySignaled) : initiallySignaled_(initiallySignaled) {}

void GPUSyncEvent::Singal(Oryol::Gfx* gfx) {
  std::lock_guard<std::mutex> lock(mutex_);
  initiallySignaled_ = false;
  fence_.Singal(gfx);
}

bool GPUSyncEvent::WaitSubmitedDraw(int32_t timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fence_.IsSubmited() || initiallySignaled_) {
    initiallySignaled_ = false;
    return true;
  }
  int64_t timeoutNs = kLongestWaitNs;
  if (timeoutMs >= 0) {
    const int64_t spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    timeoutNs = std::max<int64_t>(0, int64_t(timeoutMs) * kNsPerMs - spent);
  }
  switch (fence_.CpuWait(timeoutNs)) {
    case Oryol::SyncWaitState::ConditionSatisfied:
    case Oryol::SyncWaitState::AlreadySignaled:
      return true;
    case Oryol::SyncWaitState::TimeoutExpired:
      LLOG(V) << "wait sync time out";
      return false;
    default:
      LLOG(E) << "wait sync failed";
      return false;
  }
}

}  // namespace zelrender
