/*
 * Answers view orientations for a given time by sampling direction tracks and building a look-at
 * rotation from a direction and an up vector. The bullet path takes its up vector from the target
 * direction and the rotation axis, faded to world z outside a time window, and can raise the view
 * by an elevation. The swing path first finds the period that holds the time, then tilts its up
 * vector by an interpolated roll. Queries only read the public tracks, whose times must be
 * increasing for the binary searches to work.
 */
#include "stabilizer/footage/bullet_viewport.h"

#include <algorithm>
#include <cmath>

namespace vlm {
namespace {

const Eigen::Vector3d kUp(0, 0, 1);
constexpr double kFadeSeconds = 3;

// The direction of a track at t: the nearest end outside it, a slerp between the neighbours
// inside; (0, 0, 0) for an empty track. `minStep` is the interval below which f is 0.
Eigen::Vector3d TrackDirection(const Vector3dVector& dirs, const std::vector<double>& times,
                               double t, double minStep) {
  // Taking the shorter length keeps a track with unequal lists from being read past either end.
  const size_t n = std::min(dirs.size(), times.size());
  if (n == 0) return Eigen::Vector3d::Zero();
  size_t lo = 0, hi = n - 1;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    if (times[mid] > t) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const size_t c = times[hi] > t ? lo : hi;
  if (t < times[0]) return dirs[0];
  if (c >= n - 1) return dirs[n - 1];
  const double delta = times[c + 1] - times[c];
  // A minStep of 0 catches just the equal times, which would otherwise divide by zero. Between
  // times 4 and 6, t = 5 gives f = 0.5.
  const double f = std::fabs(delta) <= minStep ? 0 : (t - times[c]) / delta;
  Eigen::Vector3d out;
  slerp(dirs[c], dirs[c + 1], out, f);
  return out;
}

Eigen::Vector3d NormalisedIfLong(const Eigen::Vector3d& v) {
  const double n = v.norm();
  // A zero vector is returned unchanged, since dividing by its norm would give NaN.
  return n > 0 ? Eigen::Vector3d(v / n) : v;
}

Eigen::Quaterniond LookAlong(const Eigen::Vector3d& dir, const Eigen::Vector3d& up) {
  return Eigen::Quaterniond(lookAt(dir, Eigen::Vector3d::Zero(), up));
}

}  // namespace

Eigen::Vector3d BulletViewportAlys::GetGlobalRotateAxis(double t) const {
  const size_t n = std::min(static_cast<size_t>(rotateAxes_.cols()), axisTimes_.size());
  if (useTimedAxes_ == 0 || n == 0) return globalAxis_;
  // k is the first entry later than t, so inside the track axisTimes_[k - 1] <= t < axisTimes_[k]
  // and the divisor below cannot be zero.
  const size_t k = static_cast<size_t>(
      std::upper_bound(axisTimes_.begin(), axisTimes_.begin() + static_cast<long>(n), t) -
      axisTimes_.begin());
  if (k == 0) return rotateAxes_.col(0);
  if (k >= n) return rotateAxes_.col(static_cast<Eigen::Index>(n - 1));
  const Eigen::Index i = static_cast<Eigen::Index>(k);
  Eigen::Vector3d out;
  slerp(rotateAxes_.col(i - 1), rotateAxes_.col(i), out,
        (t - axisTimes_[k - 1]) / (axisTimes_[k] - axisTimes_[k - 1]));
  return out;
}

Eigen::Vector3d BulletViewportAlys::GetRotateAxisLeftUpRay(double t) const {
  const auto valid = [&](int32_t i) {
    return i >= 0 && static_cast<size_t>(i) < axisTimes_.size();
  };
  // The window bounds are indices into axisTimes_, not into the target track, and are checked
  // against it before use.
  if (!hasUpRay_ || !valid(upRayBegin_) || !valid(upRayEnd_) || targetDirs_.empty() ||
      targetTimes_.empty()) {
    return kUp;
  }
  const double t0 = axisTimes_[static_cast<size_t>(upRayBegin_)];
  const double t1 = axisTimes_[static_cast<size_t>(upRayEnd_)];
  const auto ray = [&] {
    return NormalisedIfLong(
        TrackDirection(targetDirs_, targetTimes_, t, 0).cross(GetGlobalRotateAxis(t)));
  };
  Eigen::Vector3d out = kUp;
  if (t0 <= t && t <= t1) {
    out = ray();
  } else if (t < t0) {
    // The weight is 0 three seconds before the window and 1 at its start, so up meets both
    // neighbours without a jump. With t0 = 10 and t = 8.5 it is 0.5; the branch after the window
    // mirrors this.
    if (t0 - kFadeSeconds <= t) slerp(kUp, ray(), out, 1 - (t0 - t) / kFadeSeconds);
  } else if (t > t1) {
    if (t <= t1 + kFadeSeconds) slerp(kUp, ray(), out, 1 - (t - t1) / kFadeSeconds);
  }
  return out;
}

Eigen::Quaterniond BulletViewportAlys::GetBulletRotation(double t) const {
  if (targetDirs_.empty() || targetTimes_.empty()) return Eigen::Quaterniond::Identity();
  const Eigen::Vector3d up = GetRotateAxisLeftUpRay(t);
  Eigen::Vector3d p = TrackDirection(targetDirs_, targetTimes_, t, 0);
  const double te = std::tan(elevation_);
  if (bulletMode_ == 2) {
    const Eigen::Vector3d a = GetGlobalRotateAxis(t);
    // For unit a and p this removes the part of p along the axis, and the next line adds
    // tan(elevation_) times the remaining length along it. With a = z, p = (0.6, 0, 0.8) and 45
    // degrees, p becomes (0.6, 0, 0) and then (0.6, 0, 0.6).
    p -= (a.dot(p) / (a.norm() * p.norm())) * a;
    p += te * p.norm() * a / a.norm();
  } else if (bulletMode_ == 1) {
    // Here the elevation is measured from the horizontal plane and the track's own z is discarded:
    // (3, 4, 9) with te = 0.5 becomes (3, 4, 2.5).
    p = Eigen::Vector3d(p.x(), p.y(), te * std::hypot(p.x(), p.y()));
  }
  return LookAlong(p, up);
}

Eigen::Quaterniond CameraSwingMotion::getViewPortRotation(double t, bool track) const {
  const PeriodVector& periods = track ? segments1_ : segments0_;
  const Vector3dVector& axes = track ? segAxes1_ : segAxes0_;
  const Vector3dVector& dirs = track ? dirs1_ : dirs0_;
  const std::vector<double>& dirTimes = track ? dirTimes1_ : dirTimes0_;
  const size_t rolls = std::min(rollTimes_.size(), rollAngles_.size());
  const auto index = [&](int32_t i) { return i >= 0 && static_cast<size_t>(i) < rolls; };

  const Eigen::Vector3d* axis = nullptr;
  // Periods hold roll indices with both ends included; where two share a time, the earlier in the
  // list wins.
  for (size_t k = 0; k < periods.size() && k < axes.size(); ++k) {
    const auto& [first, last] = periods[k];
    if (index(first) && index(last) && rollTimes_[static_cast<size_t>(first)] <= t &&
        t <= rollTimes_[static_cast<size_t>(last)]) {
      axis = &axes[k];
      break;
    }
  }
  if (!axis || dirs.empty() || dirTimes.empty()) return Eigen::Quaterniond::Identity();

  const Eigen::Vector3d p = TrackDirection(dirs, dirTimes, t, 1e-21);
  // This double product is the part of the axis perpendicular to p, scaled by p's squared length;
  // crossing it with z then gives a horizontal v.
  const Eigen::Vector3d w = p.cross(*axis).cross(p);
  const Eigen::Vector3d v = NormalisedIfLong(kUp.cross(w));

  const size_t j = static_cast<size_t>(
      std::upper_bound(rollTimes_.begin(), rollTimes_.begin() + static_cast<long>(rolls), t) -
      rollTimes_.begin());
  double r;
  if (j == 0) {
    r = rollAngles_[0];
  } else if (j >= rolls) {
    r = rollAngles_[rolls - 1];
  } else {
    const double f = (t - rollTimes_[j - 1]) / (rollTimes_[j] - rollTimes_[j - 1]);
    r = rollAngles_[j - 1] + f * (rollAngles_[j] - rollAngles_[j - 1]);
  }
  // Reversing the axis also reverses v, so negating r flips the whole up vector instead of just
  // its horizontal part.
  if (axis->dot(swingRefAxis_) < 0) r = -r;
  // A roll of 0 gives v and a quarter turn gives z.
  const Eigen::Vector3d up = (std::cos(r) * v + std::sin(r) * kUp).normalized();
  return LookAlong(p, up);
}

}  // namespace vlm
