/*
 * Reads the steady clock in nanoseconds and truncates to microseconds, so 1999 ns becomes 1.
 */
#include "Core/Clock.h"

#include <chrono>

namespace Oryol {

TimePoint Clock::Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return TimePoint(ns.count() / 1000);
}

}  // namespace Oryol
