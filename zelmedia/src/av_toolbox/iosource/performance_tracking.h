// Scope timer for slow steps: on destruction logs "[" + name + "] in [" + ms + " ms]" at level I.
#pragma once

#include <chrono>
#include <string>

namespace vlm {

struct PerformanceTrackingObj {
  explicit PerformanceTrackingObj(const std::string& name);
  ~PerformanceTrackingObj();
  PerformanceTrackingObj(const PerformanceTrackingObj&) = delete;
  PerformanceTrackingObj& operator=(const PerformanceTrackingObj&) = delete;

  std::string name;
  std::chrono::steady_clock::time_point start;
  bool disabled = false;
};

}  // namespace vlm
