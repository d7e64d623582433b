// A frame-rate counter: Inc counts one and, once `intervalSec` seconds have passed since the
// start, logs "FPSCounter:" + name + " fps:" + the rate and starts again. No lock: callers that
// share one counter between threads guard it. Tests may hand in their own clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "logging/llog.h"

namespace vlm {

class FPSLogger {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  FPSLogger(std::string name, double intervalSec, Clock clock = &std::chrono::steady_clock::now)
      : clock_(std::move(clock)), name_(std::move(name)), intervalSec_(intervalSec),
        start_(clock_()) {}

  void Inc() {
    ++count_;
    const auto now = clock_();
    // Whole milliseconds, as the rate is printed from them.
    const double elapsedMs = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
    if (elapsedMs < intervalSec_ * 1000.0) return;
    LLOG(I) << "FPSCounter:" << name_
            << " fps:" << (elapsedMs > 0 ? static_cast<double>(count_) * 1000.0 / elapsedMs : 0.0);
    count_ = 0;
    start_ = now;
  }

 private:
  Clock clock_;
  std::string name_;
  double intervalSec_;
  int64_t count_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vlm
