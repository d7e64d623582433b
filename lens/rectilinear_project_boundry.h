// vlm::PerspectiveProjectBoundry: the projection boundary of a flat, rectilinear output view of
// width w and height h cut out of the lens image.
#pragma once

#include "lens/project_boundry.h"

namespace vlm {

class PerspectiveProjectBoundry : public ProjectBoundry {
 public:
  PerspectiveProjectBoundry() = default;

  // [0] horizontal field of view (radians), [1] width, [2] height. Needs lens 0: false without
  // it, or with fewer than three values.
  bool setDestParameters(const Eigen::VectorXd& params) override;
  bool setDestFov(double horizontalFov) override;
  // Focal lengths only.
  void updateDestFov(double horizontalFov) override;
  // (2 cx + 1, 2 cy + 1).
  Eigen::Vector2d GetDestinateResolution() const override;
  bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                    const Eigen::Quaterniond& q) const override;
  bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                     const Eigen::Quaterniond& q) const override;
  bool MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst,
                const Eigen::Quaterniond& q) const override;
  // Both angles measured with fx.
  Eigen::Vector2d GetDestinateFov() const override;
  double GetDestinateDiagFov() const override;
  double GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov,
                               double maxFov) override;
  // The centre for a ray that does not point forward.
  Eigen::Vector2d DestProject(const Eigen::Vector3d& v) const override;
  Eigen::Vector3d DestUnproject(const Eigen::Vector2d& p) const override;
  double getMaxAvailableFovOf360GravityCalib() override { return 0; }

  Eigen::Vector2d focal{1, 1};  // (fx, fy), pixels
  Eigen::Vector2d invFocal{1, 1};
  Eigen::Vector2d center{0.5, 0.5};

 private:
  PerspectiveProjectBoundry(const PerspectiveProjectBoundry&) = default;
  PerspectiveProjectBoundry snapshot() const;

  void setFocalFromFov(double horizontalFov);
  void setHalfAngle(double theta);  // fx = fy = cx cot(theta)
  double searchMaxHFov(const Eigen::Quaterniond& q, double minFov, double maxFov);
};

}  // namespace vlm
