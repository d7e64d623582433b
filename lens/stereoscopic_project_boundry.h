// vlm::StereoscopicProjectBoundry: the projection boundary of a wide output view drawn with the
// azimuthal projections r = f sin(theta) / (d + cos(theta)): d = 0 is rectilinear, d = 1
// stereographic, larger d wider still. Besides the view it computes its own rotate thresholds
// and archives its projection with the boundary.
#pragma once

#include <memory>

#include "lens/project_boundry.h"

namespace vlm {

class StereoscopicProjectBoundry : public ProjectBoundry {
 public:
  StereoscopicProjectBoundry() = default;
  // The base copy (shared lens wrappers, roll and centres reset) plus the projection.
  explicit StereoscopicProjectBoundry(const std::shared_ptr<StereoscopicProjectBoundry>& other);

  // [0] d, [1] horizontal field of view (radians), [2] width, [3] height (both truncated);
  // the result of UpdateRotateThreshold. Needs lens 0.
  bool setDestParameters(const Eigen::VectorXd& params) override;
  bool setDestFov(double horizontalFov) override;
  void updateDestFov(double horizontalFov) override;
  Eigen::Vector2d GetDestinateResolution() const override;
  bool BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                    const Eigen::Quaterniond& q) const override;
  bool BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                     const Eigen::Quaterniond& q) const override;
  bool MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst,
                const Eigen::Quaterniond& q) const override;
  Eigen::Vector2d GetDestinateFov() const override;
  double GetDestinateDiagFov() const override;
  double GetMaxHFovWithBoundry(const Eigen::Quaterniond& q, double minFov,
                               double maxFov) override;
  Eigen::Vector2d DestProject(const Eigen::Vector3d& v) const override;
  Eigen::Vector3d DestUnproject(const Eigen::Vector2d& p) const override;
  // 2 acos(-d) in degrees less 5: 355 for d >= 1, 175 for d = 0.
  double GetMaxValidDstFov() const override;
  // The widest field of view at which the view may still turn about the lens's mounting axis.
  double getMaxAvailableFovOf360GravityCalib() override;
  bool achive(mem_ostream<>& out) const override;
  bool load(mem_istream<>& in) override;
  bool loadIgnoreHeader(mem_istream<>& in) override;

  // Sets minRotateThreshold and maxRotateThreshold from the lens and the view. False without a
  // lens or for two lenses that are not a stereo pair; those take 95% of the base threshold
  // (once, however often this runs).
  bool UpdateRotateThreshold();

  double fx = 1.0;
  double invFx = 1.0;
  double fy = 1.0;
  double invFy = 1.0;
  double d = 1.0;
  Eigen::Vector2d center{0.5, 0.5};

 private:
  StereoscopicProjectBoundry(const StereoscopicProjectBoundry&) = default;
  StereoscopicProjectBoundry snapshot() const;

  // The rectilinear half angle that shows the image radius of the half angle fov / 2, and back.
  double alphaOf(double fov) const;
  double thetaOf(double alpha) const;
  void setFocalFromFov(double horizontalFov);
  void setAlpha(double alpha);  // fx = fy = cx cot(alpha)
  bool updateRotateThreshold();
  // Bisection on alpha between an inside and an outside end; the result's focal lengths stay.
  template <class Inside>
  double searchFov(double loAlpha, double upAlpha, double loFov, double upFov,
                   const Inside& inside);
  void readIgnoreHeader(mem_istream<>& in);
};

}  // namespace vlm
