/*
 * Converts between pixels and rays of a view whose projection is tuned by d, and derives from it
 * the rotate thresholds, the widest usable field of view and an archive record. Much of the code
 * works with alpha, the angle whose tangent is image radius over focal length; alphaOf and thetaOf
 * translate between it and the true angle off the axis. The focal lengths depend on d and center,
 * so those are set first. Public setters lock and then call lower-case helpers that do not, while
 * searches run on a snapshot and publish only the focal lengths.
 */
#include "lens/stereoscopic_project_boundry.h"

#include <algorithm>
#include <cmath>

#include "lens/rectilinear_project_boundry.h"
#include "logging/llog.h"

namespace vlm {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr char kHeader[] = "StereoscopicProjectBoundry";
constexpr char kProjectionHeader[] = "StereographicProjection";

double Cot(double a) { return std::cos(a) / std::sin(a); }

}  // namespace

// Other types yield null, so the caller has to test the result.
std::shared_ptr<ProjectBoundry> ProjectBoundry::create(eProjectType type) {
  switch (type) {
    case kStereographic:
      return std::make_shared<StereoscopicProjectBoundry>();
    case kPerspective:
      return std::make_shared<PerspectiveProjectBoundry>();
    default:
      return nullptr;
  }
}

StereoscopicProjectBoundry::StereoscopicProjectBoundry(
    const std::shared_ptr<StereoscopicProjectBoundry>& other)
    : ProjectBoundry(std::static_pointer_cast<ProjectBoundry>(other)) {
  // other must not be null. The lock keeps a setter from changing the focal lengths, d and center
  // between these reads.
  const ReadLock lock = other->readLock();
  fx = other->fx;
  invFx = other->invFx;
  fy = other->fy;
  invFy = other->invFy;
  d = other->d;
  center = other->center;
}

// Uses the private member-wise copy, not the public constructor that resets roll and centres: a
// probe has to be tested in the same orientation as this boundary.
StereoscopicProjectBoundry StereoscopicProjectBoundry::snapshot() const {
  const ReadLock lock = readLock();
  return StereoscopicProjectBoundry(*this);
}

// With d = 1 alpha is half the true angle: a field of view of 120 degrees has the half angle 60
// and alpha 30.
double StereoscopicProjectBoundry::alphaOf(double fov) const {
  return std::atan2(std::sin(fov / 2), std::cos(fov / 2) + d);
}

// Solves sin(theta - alpha) = d sin(alpha), which follows from tan(alpha) = sin(theta) /
// (cos(theta) + d). For d = 1, alpha 30 gives 30 + 30 = 60 degrees. The clamp keeps asin from
// returning NaN when d exceeds 1.
double StereoscopicProjectBoundry::thetaOf(double alpha) const {
  return alpha + std::asin(std::clamp(d * std::sin(alpha), -1.0, 1.0));
}

void StereoscopicProjectBoundry::setFocalFromFov(double horizontalFov) {
  const double cx = center.x(), cy = center.y();
  fx = cx * (std::cos(horizontalFov / 2) + d) / std::sin(horizontalFov / 2);
  const double theta = thetaOf(std::atan2(cy, fx));
  // fy comes out equal to fx up to rounding. A view of height 1 has theta 0 and takes fx directly
  // instead of dividing 0 by 0.
  fy = 2 * theta > 0 ? cy * (std::cos(theta) + d) / std::sin(theta) : fx;
  invFx = 1 / fx;
  invFy = 1 / fy;
}

// At alpha 0 the inverses become 0, and DestUnproject, which multiplies by them, sends each pixel
// along the view axis.
void StereoscopicProjectBoundry::setAlpha(double alpha) {
  fx = fy = center.x() * Cot(alpha);  // practically infinite at alpha 0
  invFx = invFy = 1 / fx;
}

bool StereoscopicProjectBoundry::setDestParameters(const Eigen::VectorXd& params) {
  if (params.size() < 4) {
    LLOG(E) << "stereographic view needs d, field of view, width and height, got "
            << params.size() << " values";
    return false;
  }
  const WriteLock lock = writeLock();
  d = params[0];
  center = Eigen::Vector2d(std::trunc(params[2]) * 0.5 - 0.5, std::trunc(params[3]) * 0.5 - 0.5);
  setFocalFromFov(params[1]);
  const bool thresholds = updateRotateThreshold();
  updateMaxResidentBoundry();
  // centreViewOnLens stands first so that it runs even when no thresholds could be computed.
  return centreViewOnLens(center) && thresholds;
}

// False reports missing thresholds only; the new field of view is in force either way.
bool StereoscopicProjectBoundry::setDestFov(double horizontalFov) {
  const WriteLock lock = writeLock();
  setFocalFromFov(horizontalFov);
  const bool thresholds = updateRotateThreshold();
  updateMaxResidentBoundry();
  return thresholds;
}

void StereoscopicProjectBoundry::updateDestFov(double horizontalFov) {
  const WriteLock lock = writeLock();
  setFocalFromFov(horizontalFov);
}

Eigen::Vector2d StereoscopicProjectBoundry::GetDestinateResolution() const {
  return 2 * center + Eigen::Vector2d::Ones();
}

// The ray is found up to scale as (bx, by, z) with z = cos(theta) / (d + cos(theta)), then
// normalised. For d = 1 and s = 1/3, z is 1 - (4/3) / 2 = 1/3, a ray 60 degrees off the axis. For
// d above 1 the root exists only up to s = 1 / (d * d - 1).
Eigen::Vector3d StereoscopicProjectBoundry::DestUnproject(const Eigen::Vector2d& p) const {
  const double bx = (p.x() - center.x()) * invFx;
  const double by = (p.y() - center.y()) * invFy;
  const double s = bx * bx + by * by;
  const double z = 1 - d * (s + 1) / (d + std::sqrt(1 - (d * d - 1) * s));
  return Eigen::Vector3d(bx, by, z) / std::sqrt(z * z + s);
}

Eigen::Vector2d StereoscopicProjectBoundry::DestProject(const Eigen::Vector3d& v) const {
  // A ray on the axis goes to the centre without a division; for d = 1 the one pointing straight
  // back would make the divisor below 0.
  if (!(v.x() * v.x() + v.y() * v.y() > 0)) return center;
  const double k = 1 / (v.norm() * d + v.z());
  return Eigen::Vector2d(k * fx * v.x() + center.x(), k * fy * v.y() + center.y());
}

bool StereoscopicProjectBoundry::BackMapPoint(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                              const Eigen::Quaterniond& q) const {
  if (!lens) return false;
  return lens->project(composite(q, lensRotation) * DestUnproject(dst), src);
}

bool StereoscopicProjectBoundry::BackMapPoint1(const Eigen::Vector2d& dst, Eigen::Vector2d& src,
                                               const Eigen::Quaterniond& q) const {
  if (!lens1) return false;
  return lens1->project(composite(q, lens1Rotation) * DestUnproject(dst), src);
}

bool StereoscopicProjectBoundry::MapPoint(const Eigen::Vector2d& src, Eigen::Vector2d& dst,
                                          const Eigen::Quaterniond& q) const {
  if (!lens) return false;
  Eigen::Vector3d r;
  if (!lens->unproject(src, r)) return false;
  dst = DestProject(composite(q, lensRotation).inverse() * r);
  return true;
}

Eigen::Vector2d StereoscopicProjectBoundry::GetDestinateFov() const {
  return Eigen::Vector2d(2 * thetaOf(std::atan(center.x() / fx)),
                         2 * thetaOf(std::atan(center.y() / fx))) *
         kDegreesPerRadian;
}

double StereoscopicProjectBoundry::GetDestinateDiagFov() const {
  const Eigen::Vector2d size = GetDestinateResolution();
  return 2 * thetaOf(std::atan(center.x() * (size.norm() / size.x()) * invFx));
}

// The projection's divisor d + cos(theta) reaches 0 at theta = acos(-d), and the 5 degrees keep
// the view short of that. For d = 0.5 the limit is 240 - 5 = 235.
double StereoscopicProjectBoundry::GetMaxValidDstFov() const {
  // Beyond d = 1 the whole sphere projects.
  return 2 * std::acos(std::clamp(-d, -1.0, 1.0)) * kDegreesPerRadian - 5;
}

// Needs inside() to switch once from true to false as alpha grows. With d = 1, a search from 20 to
// 170 degrees spans alpha 5 to 42.5, and eight halvings narrow that to 0.15, or 0.59 degrees of
// field of view.
template <class Inside>
double StereoscopicProjectBoundry::searchFov(double loAlpha, double upAlpha, double loFov,
                                             double upFov, const Inside& inside) {
  setAlpha(loAlpha);
  if (!inside()) return loFov;
  setAlpha(upAlpha);
  if (inside()) return upFov;
  double lo = loAlpha, up = upAlpha;
  bool lastInside = false;
  for (int i = 0; i < 8; ++i) {
    const double mid = (lo + up) / 2;
    setAlpha(mid);
    lastInside = inside();
    if (lastInside) {
      lo = mid;
    } else {
      up = mid;
    }
  }
  // If the last candidate failed, the focal lengths go back to lo, which has passed the test;
  // otherwise they already stand there.
  if (!lastInside) setAlpha(lo);
  return 2 * thetaOf(std::atan(center.x() * invFx));
}

double StereoscopicProjectBoundry::GetMaxHFovWithBoundry(const Eigen::Quaterniond& q,
                                                         double minFov, double maxFov) {
  // The candidates are tried on a copy, so that tests running meanwhile see only the result.
  StereoscopicProjectBoundry probe = snapshot();
  const double fov = probe.searchFov(probe.alphaOf(minFov), probe.alphaOf(maxFov), minFov,
                                     maxFov, [&probe, &q] { return !probe.isOut(q); });
  const WriteLock lock = writeLock();
  fx = probe.fx;
  invFx = probe.invFx;
  fy = probe.fy;
  invFy = probe.invFy;
  return fov;
}

// Searches from a view of zero width up to the lens's horizontal field of view, which is held in
// degrees; the result is in radians. Despite its name it also changes this view's focal lengths to
// those found.
double StereoscopicProjectBoundry::getMaxAvailableFovOf360GravityCalib() {
  StereoscopicProjectBoundry probe = snapshot();
  const double top = probe.lensHorizontalFov / kDegreesPerRadian;
  const double fov =
      probe.searchFov(std::atan2(0.0, probe.d + 1), probe.alphaOf(top), 0.0, top,
                      [&probe] { return probe.gravityCalibAvailable(); });
  const WriteLock lock = writeLock();
  fx = probe.fx;
  invFx = probe.invFx;
  fy = probe.fy;
  invFy = probe.invFy;
  return fov;
}

// setDestParameters and setDestFov already hold the write lock and call updateRotateThreshold
// directly.
bool StereoscopicProjectBoundry::UpdateRotateThreshold() {
  const WriteLock lock = writeLock();
  return updateRotateThreshold();
}

bool StereoscopicProjectBoundry::updateRotateThreshold() {
  if (!lens || cameraKind == 2) {
    minRotateThreshold = minRotateThresholdBase_ * 0.95;
    return false;
  }
  if (cameraKind == 4) {
    minRotateThreshold = minRotateThresholdBase_ = 1e-6;
    maxRotateThreshold = kQuarterPi;
    return true;
  }
  const Eigen::Vector2d source = lens->getResolution();
  const Eigen::Vector2d dest = GetDestinateResolution();
  const double lh = lens->getHorizonalFov(), lv = lens->getVerticalFov();
  const double cx = center.x(), cy = center.y();
  const double hx = 2 * thetaOf(std::atan(cx / fx));
  const double hy = 2 * thetaOf(std::atan(cy / fx));
  double t;
  if (source.x() != source.y()) {
    // A view turned across a sensor of the other orientation.
    const bool across = (source.x() > source.y() && dest.y() > dest.x()) ||
                        (source.x() < source.y() && dest.x() > dest.y());
    // t is the whole slack between lens and view, later halved for the two directions: a lens of
    // 100 degrees and a view of 60 leave 40, so 20 each way. Across the sensor, the view's width
    // is held against the lens's height.
    t = across ? std::min(lh - hy, lv - hx) : std::min(lh - hx, lv - hy);
  } else {
    const Eigen::Quaterniond p = RoundedRotation(lensRotation).inverse();
    const Eigen::Vector3d a = p * Eigen::Vector3d::UnitX();
    const Eigen::Vector3d b = p * Eigen::Vector3d::UnitY();
    // The smaller of the two directions limits the turn. It is doubled because t is halved below,
    // so 12 and 15 degrees give 24 here and 12 in the end.
    const double tx = 2 * std::min(anisotropicRotateThreshold(-a, 0, kQuarterPi),
                                   anisotropicRotateThreshold(a, 0, kQuarterPi));
    const double ty = 2 * std::min(anisotropicRotateThreshold(-b, 0, kQuarterPi),
                                   anisotropicRotateThreshold(b, 0, kQuarterPi));
    const double diag = 2 * thetaOf(std::atan(std::sqrt(cx * cx + cy * cy) / fx));
    // The last term keeps the view's corners within 98.5% of lensFov, which is in degrees, unlike
    // the other terms.
    t = std::min({tx, lh - hx, ty, lv - hy, 0.985 * lensFov * kPi / 180 - diag});
  }
  minRotateThreshold = minRotateThresholdBase_ = 0.5 * t;
  maxRotateThreshold = kQuarterPi;
  return true;
}

// The order of these writes is the format: readIgnoreHeader has to read the same fields in the
// same sequence.
bool StereoscopicProjectBoundry::achive(mem_ostream<>& out) const {
  const ReadLock lock = readLock();
  out.writeString(kHeader);
  writeBase(out);  // a boundary without a lens still writes its projection
  out.writeString(kProjectionHeader);
  out << fx << invFx << fy << invFy << d;
  out.writeMatrix2x1(center);
  return true;
}

void StereoscopicProjectBoundry::readIgnoreHeader(mem_istream<>& in) {
  readBase(in);
  // Without the projection header the base has already been read, and the projection keeps its
  // former values.
  if (ReadArchiveString(in) != kProjectionHeader) return;
  in.readValue8(&fx);
  in.readValue8(&invFx);
  in.readValue8(&fy);
  in.readValue8(&invFy);
  in.readValue8(&d);
  in.readMatrix2x1(center);
}

bool StereoscopicProjectBoundry::loadIgnoreHeader(mem_istream<>& in) {
  const WriteLock lock = writeLock();
  readIgnoreHeader(in);
  return true;
}

// Another header is consumed and nothing else is read; the result is true in that case as well.
bool StereoscopicProjectBoundry::load(mem_istream<>& in) {
  const WriteLock lock = writeLock();
  if (ReadArchiveString(in) == kHeader) readIgnoreHeader(in);
  return true;
}

}  // namespace vlm
