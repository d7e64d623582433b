#include "iosource/performance_tracking.h"

#include "logging/llog.h"

namespace vlm {

PerformanceTrackingObj::PerformanceTrackingObj(const std::string& name)
    : name(name), start(std::chrono::steady_clock::now()) {}

PerformanceTrackingObj::~PerformanceTrackingObj() {
  if (disabled) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  LLOG(I) << "[" << name << "]" << " in [" << elapsed.count() << " ms]";
}

}  // namespace vlm
