// vlm::SplineSmoothFilter: the footage filter of type 3. Each fed orientation becomes a
// rotation vector (axis times angle) chosen continuous with the previous one; commit pads the
// track at both ends with copies of its end samples, fits a vlm::RegressionSpline through the
// rotation vectors against time and, where the view of the fit leaves the valid image, refits
// with less smoothing there. The archive holds the base record only; commit rebuilds the spline.
#pragma once

#include <memory>

#include "stabilizer/footage/footage_filter_fir.h"
#include "stabilizer/footage/regression_spline.h"

namespace vlm {

class SplineSmoothFilter : public FootageFilterBase_FIR {
 public:
  SplineSmoothFilter();
  ~SplineSmoothFilter() override;

  // The spline's view with the boundary's render centre and referenceOrient_; level along the
  // turned centerViewPort for kFullDirectional. Always 0.
  int getSmoothedFootageOrient(double time, Eigen::Quaterniond& q) const override;
  // The base dump with getQuaternion as the view.
  void dumpBoundry(const std::string& path) const override;
  void setMinTimeStep(double step) override;
  void setCenterViewPort(const Eigen::Vector3d& centre) override;
  // The first sample also adds edgeSampleCount copies of itself 0.033 s apart before it.
  void feed(const Eigen::Quaterniond& q, double time, double angleKey) override;
  // -1 when nothing was fed, else 0. Pads the end, fits, and refits inside the boundary when
  // the boundary has a lens, is not of layout kind 2 and rsCameraOrientAt_ is set.
  int commit() override;
  // The samples go; the last rotation vector and the spline stay.
  void clear() override;
  // The knot spacing in seconds; steps that are not positive are ignored.
  virtual void setMaxTimeStep(double step);

  void buildInitPoseSpline();
  // Whether the spline's view at t leaves the valid image.
  bool checkBoundry(double t);
  // The spline's orientation at t, without the boundary or the reference.
  Eigen::Quaterniond getQuaternion(double t) const;

  const Vector3dVector& rotationVectors() const { return rotationVectors_; }
  const std::shared_ptr<RegressionSpline>& spline() const { return spline_; }

  Eigen::Vector3d centerViewPort{1, 0, 0};
  double maxTimeStep = 0.066;
  double minTimeStep = 0.0033000000000000004;
  int32_t edgeSampleCount = 10;

 private:
  Eigen::Vector3d continuousRotationVector(const Eigen::Quaterniond& q) const;
  // The sample times and rotation vectors as the spline takes them.
  void samples(Eigen::VectorXd& times, Eigen::Matrix3Xd& values) const;

  std::shared_ptr<RegressionSpline> spline_;
  Vector3dVector rotationVectors_;
  Eigen::Vector3d lastRotationVector_ = Eigen::Vector3d::Zero();
};

}  // namespace vlm
