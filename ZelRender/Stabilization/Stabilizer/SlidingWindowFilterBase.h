// vlm::SlidingWindowFilterBase: a footage filter that is fed as playback advances and answers
// from the samples inside its window, the source of the gyro filter's online category. The
// render library only feeds and queries it; the smoothing is the implementer's.
#pragma once

#include <Eigen/Geometry>

#include "stabilizer/footage/footage_filter.h"

namespace vlm {

class SlidingWindowFilterBase : public FilterInterf {
 public:
  ~SlidingWindowFilterBase() override = default;

  // One camera orientation at `time` (s); `angleKey` is -1.0 when the caller has none.
  virtual void feed(const Eigen::Quaterniond& q, double time, double angleKey) = 0;
};

}  // namespace vlm
