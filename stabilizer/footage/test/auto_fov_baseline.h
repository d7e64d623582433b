// A plain per-sample FOV limit for the automatic field of view: bisect each sample's FOV over
// the whole range, on a fresh boundary copy per test. The reference of the limit tests and
// benchmarks; it agrees with the filter's limits within the bisection's 0.15 degrees.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "stabilizer/footage/footage_filter_auto_fov.h"

namespace footage_test {

// A footage whose views turn away from the camera by a varying angle.
inline void FeedSwinging(vlm::FootageFilterAutoFov& f, int n, double amplitude) {
  for (int i = 0; i < n; ++i) f.feed(Eigen::Quaterniond::Identity(), 0.025 * i, 0);
  f.smoothOrients_ = f.feedOrients_;
  for (int i = 0; i < n; ++i) {
    const double a = amplitude * std::sin(0.01 * i) * std::sin(0.0037 * i + 1);
    f.smoothOrients_[i] = Eigen::Quaterniond(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY())) *
                          Eigen::Quaterniond(Eigen::AngleAxisd(0.5 * a, Eigen::Vector3d::UnitZ()));
  }
  f.cameraOrientAt_ = [](double) { return Eigen::Quaterniond::Identity(); };
}

// The limit of sample i.
inline double BisectedLimit(const vlm::FootageFilterAutoFov& f, size_t i) {
  auto boundary = std::dynamic_pointer_cast<vlm::StereoscopicProjectBoundry>(f.projectBoundry_);
  const double r = boundary->GetRoll();
  const Eigen::Quaterniond roll(std::cos(r / 2), std::sin(r / 2), 0, 0);
  const double step =
      f.maxFov - std::max(1e-6, std::min(f.minFov, f.maxFov - 10 * 0.017453292519943295));
  auto out = [&](double fov) {
    auto copy = std::make_shared<vlm::StereoscopicProjectBoundry>(boundary);
    copy->updateDestFov(fov);
    copy->rollRotation = roll;
    vlm::UpdateRenderCentre(*copy);
    Eigen::Quaterniond view = f.smoothOrients_[i];
    return f.boundaryTest(copy, f.feedOrients_[i].conjugate(), view, f.feedTimes_[i]);
  };
  double lo = f.maxFov - 2 * step, hi = f.maxFov;
  while (hi - lo > 0.0026179938779914945) {
    const double mid = (lo + hi) / 2;
    (out(mid) ? hi : lo) = mid;
  }
  return std::max(1e-6, lo);
}

inline std::vector<double> BisectedLimits(const vlm::FootageFilterAutoFov& f) {
  std::vector<double> limits;
  for (size_t i = 0; i < f.smoothOrients_.size(); ++i) limits.push_back(BisectedLimit(f, i));
  return limits;
}

}  // namespace footage_test
