// vlm::FootageViewportFilter_FIR: the footage filter of type 0. It smooths a viewing direction
// instead of whole orientations: each fed camera orientation carries the world's viewport
// centre into the camera frame, the directions are smoothed on the sphere, and the view at a
// time looks along the interpolated direction (heading and elevation, or heading alone for the
// Z-directional types). Its own fields travel in the state record (exportState/importState):
//
//   centre (3 f64) | view rotation as a 4 x 1 matrix (two u64, x y z w) | view angle |
//   min time step | sample rate (f64 each) | stabType_ (i32) |
//   directions (u64 count, 3 f64 each) | times (u64 count, f64 each)
#pragma once

#include <vector>

#include "stabilizer/footage/footage_filter_fir.h"

namespace vlm {

class FootageViewportFilter_FIR : public FootageFilterBase_FIR {
 public:
  FootageViewportFilter_FIR();
  ~FootageViewportFilter_FIR() override;

  // The identity for kStill; -1 and the identity when there is no direction yet.
  int getSmoothedFootageOrient(double time, Eigen::Quaterniond& q) const override;
  // Positive steps only.
  void setMinTimeStep(double step) override;
  // The centre turned back by viewRotation_; the directions fed so far are dropped.
  void setCenterViewPort(const Eigen::Vector3d& centre) override;
  void feed(const Eigen::Quaterniond& q, double time, double angleKey) override;
  // Smooths the directions in place; 0.
  int commit() override;
  void clear() override;
  // The state record; its length.
  int exportState(std::vector<char>& out) override;
  // A short record throws std::runtime_error ("Premature end of array!"); the length of `in`.
  int importState(const std::vector<char>& in) override;

  // The direction at a time, between the fed ones; (0, 0, 0) without directions.
  void getViewPort(Eigen::Vector3d& direction, double time) const;

  Eigen::Vector3d centerViewPort_{-1, 0, 0};
  Eigen::Quaterniond viewRotation_ = Eigen::Quaterniond::Identity();
  double minTimeStep_ = 0.033;
  double viewAngle_ = 0.7853981633974483;
  double sampleRate_ = 30.303030303030305;
  Vector3dVector viewDirs_;
};

}  // namespace vlm
