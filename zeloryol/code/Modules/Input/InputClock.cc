/*
 * Keeps a replaceable clock function in one atomic pointer; InputNow loads it once, so check and
 * call use the same value.
 */
#include "Input/InputClock.h"

#include <atomic>

namespace Oryol {

namespace {
std::atomic<InputClockFunc> clockFunc{nullptr};
}  // namespace

TimePoint InputNow() {
  InputClockFunc f = clockFunc.load(std::memory_order_acquire);
  return f != nullptr ? f() : Clock::Now();
}

void SetInputClock(InputClockFunc func) { clockFunc.store(func, std::memory_order_release); }

}  // namespace Oryol
