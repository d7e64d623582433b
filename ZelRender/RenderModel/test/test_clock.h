// The test programs of the camera controller define Oryol::Clock::Now themselves: the
// controller's animators and the fling scroller read this clock.
#pragma once

#include <cstdint>

namespace zelrender {
namespace test {

void SetClockUs(int64_t us);
void AdvanceClockUs(int64_t us);
int64_t ClockUs();

}  // namespace test
}  // namespace zelrender
