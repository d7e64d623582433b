/*
 * Replaces the clock with one atomic microsecond counter, so time stands still until a test sets
 * or advances it.
 */
#include "test_clock.h"

#include <atomic>

#include "Core/Clock.h"

namespace {
std::atomic<int64_t> g_nowUs{1000000};
}

namespace Oryol {
TimePoint Clock::Now() { return TimePoint(g_nowUs.load()); }
}  // namespace Oryol

namespace zelrender {
namespace test {
void SetClockUs(int64_t us) { g_nowUs.store(us); }
void AdvanceClockUs(int64_t us) { g_nowUs.fetch_add(us); }
int64_t ClockUs() { return g_nowUs.load(); }
}  // namespace test
}  // namespace zelrender
