/*
 * Turns fed orientations into a smoothed view without roll that can be queried at any time.
 * Samples collect in the base class's feed vectors, commit smooths them within the boundary and
 * seeds the first pair, and ResetEulerAngle spreads that pair over the whole path. Queries then
 * blend neighbouring pairs, so they answer the identity until a commit has run. Fed times must
 * increase, because lookups use binary search.
 */
#include "stabilizer/footage/adaptive_viewport_filter.h"

#include <algorithm>

#include "stabilizer/gyro/sequence_filters.h"

namespace vlm {
namespace {

// The last index whose time is <= x among the first n (0 when x is before them).
size_t LastAtOrBefore(const std::vector<double>& time, size_t n, double x) {
  // Needs n of at least 1, as n - 1 would wrap; both callers return early on 0. For times 0, 1, 2,
  // 3 and x = 1.5, lo moves to 1, hi to 2, and the answer is 1.
  size_t lo = 0, hi = n - 1;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    if (time[mid] <= x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // hi may still be the last index, which the loop never compares, so it is tested here.
  return time[hi] <= x ? hi : lo;
}

}  // namespace

AdaptiveViewPortFilter::AdaptiveViewPortFilter() = default;
AdaptiveViewPortFilter::~AdaptiveViewPortFilter() = default;

Eigen::Quaterniond AdaptiveViewPortFilter::ViewOf(const Eigen::Vector2d& pair) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(pair[1], Eigen::Vector3d::UnitZ())) *
         Eigen::Quaterniond(Eigen::AngleAxisd(pair[0], Eigen::Vector3d::UnitY()));
}

void AdaptiveViewPortFilter::setMinTimeStep(double) {}

void AdaptiveViewPortFilter::setCenterViewPort(const Eigen::Vector3d& centre) {
  adaptiveCenter_ = centre;
}

void AdaptiveViewPortFilter::feed(const Eigen::Quaterniond& q, double time, double angleKey) {
  feedOrients_.push_back(q.conjugate());
  feedTimes_.push_back(time);
  if (angleKey > 0) feedAngles_.push_back(getStabilizeAngle(angleKey));
}

void AdaptiveViewPortFilter::clear() {
  anglePairs_.clear();
  FootageFilterBase_FIR::clear();
}

int AdaptiveViewPortFilter::commit() {
  if (feedOrients_.empty()) return -1;
  smoothOrients_ = feedOrients_;
  const LimitVector limits(feedAngles_.begin(), feedAngles_.end());
  QuaternionBoxFilterWithBoundry(smoothOrients_, feedOrients_, limits, projectBoundry_, 35);
  QuaternionIteratorWindowFilterWithBoundry(smoothOrients_, feedOrients_, limits, projectBoundry_,
                                            200);
  // Only the first sample's X axis, negated, is used, so any roll in that sample is dropped; the Z
  // up vector levels the view.
  const Eigen::Vector3d d = -smoothOrients_[0].toRotationMatrix().col(0).normalized();
  const Eigen::Matrix3d M = lookAt(d, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitZ());
  const std::pair<double, double> angles = PitchYawOf(M);
  anglePairs_.clear();
  if (!feedTimes_.empty()) ResetEulerAngle(feedTimes_[0], angles.first, angles.second);
  return 0;
}

void AdaptiveViewPortFilter::ResetEulerAngle(double x, double pitch, double yaw) {
  const size_t n = feedTimes_.size();
  // Before a commit there is no smoothed motion to re-aim from.
  if (n == 0 || smoothOrients_.size() < n) return;
  const size_t c = LastAtOrBefore(feedTimes_, n, x);
  anglePairs_.resize(n, Eigen::Vector2d::Zero());
  anglePairs_[c] = Eigen::Vector2d(pitch, yaw);
  // RB is chosen so that smoothOrients_[c] * RB equals the requested view. Applying the same
  // factor to the other samples keeps their motion relative to c.
  const Eigen::Quaterniond RB = smoothOrients_[c].conjugate() * ViewOf(anglePairs_[c]);
  // Both loops walk outward from c, because each pair is worked out with its neighbour nearer c,
  // which must already be filled.
  for (size_t i = c + 1; i < n; ++i) {
    anglePairs_[i] = ToEulerAngle(smoothOrients_[i] * RB, anglePairs_[i - 1]);
  }
  for (size_t i = c; i-- > 0;) {
    anglePairs_[i] = ToEulerAngle(smoothOrients_[i] * RB, anglePairs_[i + 1]);
  }
}

int AdaptiveViewPortFilter::getSmoothedFootageOrient(double t, Eigen::Quaterniond& q) const {
  // Sample times without pairs are samples fed after the last commit.
  const size_t n = std::min(feedTimes_.size(), anglePairs_.size());
  if (n == 0) {
    q = Eigen::Quaterniond::Identity();
    return 2;
  }
  if (n == 1) {
    q = ViewOf(anglePairs_[0]);
    return 6;
  }
  const size_t a = LastAtOrBefore(feedTimes_, n, t);
  // The search also answers 0 for times before the first sample, so that case needs its own test.
  if (t < feedTimes_[0]) {
    q = ViewOf(anglePairs_[0]);
    return 5;
  }
  if (a >= n - 1) {
    q = ViewOf(anglePairs_[n - 1]);
    return 3;
  }
  const double f = (t - feedTimes_[a]) / (feedTimes_[a + 1] - feedTimes_[a]);
  // Blending rotations instead of angles takes the short way round: yaws of 3.1 and -3.1 are about
  // 0.08 rad apart, not 6.2.
  q = ViewOf(anglePairs_[a]).slerp(f, ViewOf(anglePairs_[a + 1]));
  return 0;
}

}  // namespace vlm
