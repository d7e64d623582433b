// A frame-rate counter: Inc counts one and, once `intervalSec` seconds have passed since the
// start, logs "FPSCounter:" + name + " fps:" + the rate and starts again. No lock: callers that
// share one counter between threads guard it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "logging/llog.h"

namespace vlm {

class FPSLogger {
 public:
  FPSLogger(std::string name, double intervalSec)
      : name_(std::move(name)), intervalSec_(intervalSec), start_(Clock::now()) {}

  void Inc() {
    ++count_;
    const auto now = Clock::now();
    const int64_t elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    if (elapsedMs < static_cast<int64_t>(intervalSec_ * 1000)) return;
    LLOG(I) << "FPSCounter:" << name_
            << " fps:" << (elapsedMs > 0 ? static_cast<double>(count_) * 1000.0 / elapsedMs : 0.0);
    count_ = 0;
    start_ = now;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string name_;
  double intervalSec_;
  int64_t count_ = 0;
  Clock::time_point start_;
};

}  // namespace vlm
