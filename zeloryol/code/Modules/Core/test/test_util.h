// Helpers of the engine core tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace oryol_test {

// Reports without a logger go to standard output; death tests match standard error.
inline void StdoutToStderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

// Stands for work that takes this long on the calling thread.
inline void BusyFor(std::chrono::steady_clock::duration d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
  }
}

inline double MsBetween(std::chrono::steady_clock::time_point a,
                        std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace oryol_test
