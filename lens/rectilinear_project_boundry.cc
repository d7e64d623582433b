/*
 * Treats a flat view as a pinhole camera: pixels turn into rays and back through center and focal,
 * and one composed rotation carries rays between the view and a lens. The public setters take the
 * write lock and then call setFocalFromFov, which takes none itself. Focal lengths are derived
 * from center, so center has to be set first. The search for the widest view runs on a private
 * copy and writes back only the focal lengths.
 */
#include "lens/rectilinear_project_boundry.h"

#include <cmath>

#include "logging/llog.h"

namespace vlm {
namespace {
constexpr double kDegreesPerRadian = 57.29577951308232;
}  // namespace

// The lock lives until the returned copy is built, so a setter cannot change focal or center
// halfway through the copy.
PerspectiveProjectBoundry PerspectiveProjectBoundry::snapshot() const {
  const ReadLock lock = readLock();
  return PerspectiveProjectBoundry(*this);
}

void PerspectiveProjectBoundry::setFocalFromFov(double horizontalFov) {
  const double fx = center.x() / std::tan(horizontalFov / 2);
  const double alpha = std::atan2(center.y(), fx);
  // fy equals fx up to rounding. The test keeps a view of height 1, where center.y() and alpha are
  // 0, from computing 0 / 0.
  const double fy = 2 * alpha > 0 ? center.y() / std::tan(alpha) : fx;
  focal = Eigen::Vector2d(fx, fy);
  invFocal = focal.cwiseInverse();
}

void PerspectiveProjectBoundry::setHalfAngle(double theta) {
  const double f = center.x() / std::tan(theta);
  focal = Eigen::Vector2d(f, f);
  invFocal = focal.cwiseInverse();
}

bool PerspectiveProjectBoundry::setDestParameters(const Eigen::VectorXd& params) {
  if (params.size() < 3) {
    LLOG(E) << "perspective view needs field of view, width and height, got " << params.size()
            << " values";
    return false;
  }
  const WriteLock lock = writeLock();
  // Pixel centres lie on whole numbers, so 640 x 480 gives (319.5, 239.5). setFocalFromFov reads
  // this value next: at 90 degrees fx becomes 319.5.
  center = Eigen::Vector2d(params[1] * 0.5 - 0.5, params[2] * 0.5 - 0.5);
  setFocalFromFov(params[0]);
  updateMaxResidentBoundry();
  return centreViewOnLens(center);
}

bool PerspectiveProjectBoundry::setDestFov(double horizontalFov) {
  const WriteLock lock = writeLock();
  setFocalFromFov(horizontalFov);
  updateMaxResidentBoundry();
  return true;
}

void PerspectiveProjectBoundry::updateDestFov(double horizontalFov) {
  const WriteLock lock = writeLock();
  setFocalFromFov(horizontalFov);
}

Eigen::Vector2d PerspectiveProjectBoundry::GetDestinateResolution() const {
  return 2 * center + Eigen::Vector2d::Ones();
}

Eigen::Vector3d PerspectiveProjectBoundry::DestUnproject(const Eigen::Vector2d& p) const {
  const double ax = (p.x() - center.x()) / focal.x();
  const double ay = (p.y() - center.y()) / focal.y();
  return Eigen::Vector3d(ax, ay, 1) / std::sqrt(ax * ax + ay * ay + 1);
}

Eigen::Vector2d PerspectiveProjectBoundry::DestProject(const Eigen::Vector3d& v) const {
  const Eigen::Vector3d n = v.normalized();
  // The negated test also catches NaN, and a zero vector, which normalized() leaves at zero.
  if (!(n.z() > 0)) return center;
  return Eigen::Vector2d(focal.x() * n.x() / n.z() + center.x(),
                         focal.y() * n.y() / n.z() + center.y());
}

bool PerspectiveProjectBoundry::BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                             const Eigen::Quaterniond& q) const {
  if (!lens) return false;
  return lens->project(composite(q, lensRotation) * DestUnproject(dst), src);
}

bool PerspectiveProjectBoundry::BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                              const Eigen::Quaterniond& q) const {
  if (!lens1) return false;
  return lens1->project(composite(q, lens1Rotation) * DestUnproject(dst), src);
}

bool PerspectiveProjectBoundry::MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst,
                                         const Eigen::Quaterniond& q) const {
  if (!lens) return false;
  Eigen::Vector3d r;
  if (!lens->unproject(src, r)) return false;
  const Eigen::Vector3d v = (composite(q, lensRotation).inverse() * r).normalized();
  // A ray at or behind the view plane still returns true, so true says only that the lens could
  // unproject src.
  dst = v.z() <= 0 ? center
                   : Eigen::Vector2d(focal.x() * v.x() / v.z() + center.x(),
                                     focal.y() * v.y() / v.z() + center.y());
  return true;
}

Eigen::Vector2d PerspectiveProjectBoundry::GetDestinateFov() const {
  return Eigen::Vector2d(2 * std::atan(center.x() / focal.x()),
                         2 * std::atan(center.y() / focal.x())) *
         kDegreesPerRadian;
}

// Returns radians, whereas GetDestinateFov returns degrees. A 640 x 480 view has a diagonal of
// 800, a stretch of 1.25, so at 90 degrees horizontally this is 2 atan(1.25), about 1.79.
double PerspectiveProjectBoundry::GetDestinateDiagFov() const {
  // The horizontal half width stretched to the half diagonal.
  const Eigen::Vector2d size = GetDestinateResolution();
  return 2 * std::atan(center.x() * (size.norm() / size.x()) / focal.x());
}

// Relies on isOut switching once as the half angle grows. From 20 to 170 degrees the half angles
// span 75 degrees, and eight halvings leave 0.29, whose midpoint is the result. If even minFov is
// out, minFov is returned all the same.
double PerspectiveProjectBoundry::searchMaxHFov(const Eigen::Quaterniond& q, double minFov,
                                                double maxFov) {
  setHalfAngle(minFov / 2);
  if (isOut(q)) return minFov;
  setHalfAngle(maxFov / 2);
  if (!isOut(q)) return maxFov;
  double lo = minFov / 2, up = maxFov / 2;
  for (int i = 0; i < 8; ++i) {
    const double mid = (lo + up) / 2;
    setHalfAngle(mid);
    if (isOut(q)) {
      up = mid;
    } else {
      lo = mid;
    }
  }
  setHalfAngle((lo + up) / 2);
  return 2 * std::atan(center.x() / focal.x());
}

double PerspectiveProjectBoundry::GetMaxHFovWithBoundry(const Eigen::Quaterniond& q,
                                                        double minFov, double maxFov) {
  // The candidates are tried on a copy, so that tests running meanwhile see only the result.
  PerspectiveProjectBoundry probe = snapshot();
  const double fov = probe.searchMaxHFov(q, minFov, maxFov);
  // Taken only after the search, so readers are not held up while candidates are tried.
  const WriteLock lock = writeLock();
  focal = probe.focal;
  invFocal = probe.invFocal;
  return fov;
}

}  // namespace vlm
