// The engine's monotonic time in microseconds.
#pragma once

#include <cstdint>

namespace Oryol {

// A default TimePoint is 0 and orders before each positive reading. The constructor from a number
// is explicit, so a bare integer is not taken as a time by accident.
class TimePoint {
 public:
  constexpr TimePoint() = default;
  constexpr explicit TimePoint(int64_t microseconds) : val(microseconds) {}
  constexpr int64_t getRaw() const { return val; }
  constexpr bool operator<(const TimePoint& rhs) const { return val < rhs.val; }
  constexpr bool operator<=(const TimePoint& rhs) const { return val <= rhs.val; }
  constexpr bool operator==(const TimePoint& rhs) const { return val == rhs.val; }

 private:
  int64_t val = 0;
};

class Clock {
 public:
  // Steady-clock nanoseconds / 1000, truncated.
  static TimePoint Now();
};

}  // namespace Oryol
