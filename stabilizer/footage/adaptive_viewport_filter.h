// vlm::AdaptiveViewPortFilter: smooths the camera orientation inside the lens boundary and
// describes the view of every sample as a (pitch, yaw) pair without roll. The first view looks
// level along the camera's forward direction; ResetEulerAngle re-aims the view at a sample and
// recomputes every other pair from the smoothed motion relative to it.
//
//   auto f = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kAdaptiveViewportFilter);
//   ... feed, commit ...
//   f->getSmoothedFootageOrient(t, view);
//   static_cast<vlm::AdaptiveViewPortFilter&>(*f).ResetEulerAngle(t, pitch, yaw);
//
// The pairs are not archived; the next commit rebuilds them. One thread at a time.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>
#include <vector>

#include "stabilizer/footage/footage_filter_fir.h"

namespace vlm {

class AdaptiveViewPortFilter : public FootageFilterBase_FIR {
 public:
  typedef std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>> PairVector;

  AdaptiveViewPortFilter();
  ~AdaptiveViewPortFilter() override;

  // 0 interpolated, 2 nothing committed (identity), 3 at or after the last sample, 5 before
  // the first, 6 a single sample.
  int getSmoothedFootageOrient(double time, Eigen::Quaterniond& q) const override;
  void setMinTimeStep(double step) override;
  void setCenterViewPort(const Eigen::Vector3d& centre) override;
  void feed(const Eigen::Quaterniond& q, double time, double angleKey) override;
  // -1 when nothing was fed, otherwise 0.
  int commit() override;
  void clear() override;

  // The view at the sample of `time` becomes (pitch, yaw); nothing changes before a commit.
  void ResetEulerAngle(double time, double pitch, double yaw);

  // V(pitch, yaw) = Rz(yaw) Ry(pitch).
  static Eigen::Quaterniond ViewOf(const Eigen::Vector2d& pair);

  PairVector anglePairs_;
  Eigen::Vector3d adaptiveCenter_ = Eigen::Vector3d::Zero();
};

}  // namespace vlm
