/*
 * Answers time requests from one replaceable process-wide clock, falling back to std::chrono when
 * none is installed, with a mutex guarding the pointer against concurrent replacement.
 */
#include "cache/cache_clock.h"

#include <chrono>
#include <mutex>

namespace vlm {
namespace {

struct InstalledClock {
  std::mutex mutex;
  std::shared_ptr<CacheClock> clock;
};

InstalledClock& Installed() {
  static InstalledClock installed;
  return installed;
}

// The returned copy keeps the clock alive if Install replaces it, and lets the clock's own methods
// run outside the lock.
std::shared_ptr<CacheClock> Current() {
  InstalledClock& installed = Installed();
  std::lock_guard<std::mutex> lock(installed.mutex);
  return installed.clock;
}

}  // namespace

int64_t CacheClock::Now() {
  if (auto clock = Current()) return clock->NowSeconds();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t CacheClock::SteadyNow() {
  if (auto clock = Current()) return clock->SteadyNanoseconds();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<CacheClock> CacheClock::Install(std::shared_ptr<CacheClock> clock) {
  InstalledClock& installed = Installed();
  std::lock_guard<std::mutex> lock(installed.mutex);
  // After the swap the parameter holds the previous clock.
  installed.clock.swap(clock);
  return clock;
}

}  // namespace vlm
