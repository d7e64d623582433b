/*
 * Fits one smooth curve through a whole track of orientations and answers later queries from that
 * curve. Feeding turns each orientation into a rotation vector near the previous one, because a
 * spline can only be fitted through vectors that do not jump by full turns. Committing pads the
 * end, lays knots and fits; a second fit, when a boundary is usable, starts from the first.
 * Queries then evaluate the spline and turn the vector back into a quaternion, so they need a
 * commit first. The time, orientation and vector lists grow in step, one entry each per sample.
 */
#include "stabilizer/footage/spline_smooth_filter.h"

#include <algorithm>
#include <cmath>

namespace vlm {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kEdgeStep = 0.033;  // seconds between padding samples

}  // namespace

SplineSmoothFilter::SplineSmoothFilter() : spline_(std::make_shared<RegressionSpline>()) {}
SplineSmoothFilter::~SplineSmoothFilter() = default;

void SplineSmoothFilter::setMinTimeStep(double step) { minTimeStep = step; }

void SplineSmoothFilter::setMaxTimeStep(double step) {
  // A step that is not positive never reaches the last knot.
  if (step > 0) maxTimeStep = step;
}

void SplineSmoothFilter::setCenterViewPort(const Eigen::Vector3d& centre) {
  centerViewPort = centre;
}

// One rotation has many vectors, axis * (phi + 2 pi m); this picks the m that lands nearest the
// previous vector. With a previous vector of (0, 0, 6.2) and a conjugated turn of 0.1 about Z, k
// is 0.97, the candidates are 6.383 and 0.1, and 6.383 wins.
Eigen::Vector3d SplineSmoothFilter::continuousRotationVector(const Eigen::Quaterniond& q) const {
  Eigen::Quaterniond c = q.conjugate();
  const double norm2 = c.squaredNorm();
  if (norm2 > 0) c.coeffs() /= std::sqrt(norm2);
  // Rounding can leave w just above 1, where acos would give NaN.
  const double theta = std::acos(std::clamp(c.w(), -1.0, 1.0));
  const double s = std::sin(theta);
  const Eigen::Vector3d& p = lastRotationVector_;
  Eigen::Vector3d axis;
  if (s > 0) {
    axis = c.vec() / s;
  } else if (!p.isZero(0)) {
    // An identity rotation has no axis of its own. Borrowing the previous direction lets the
    // result stay near a whole number of turns instead of dropping to zero.
    axis = p / p.norm();
  } else {
    return p;
  }
  const double phi = 2 * theta;
  const double k = (axis.dot(p) - phi) / kTwoPi;
  const Eigen::Vector3d up = axis * (std::ceil(k) * kTwoPi + phi);
  const Eigen::Vector3d down = axis * (std::floor(k) * kTwoPi + phi);
  return (up - p).squaredNorm() < (down - p).squaredNorm() ? up : down;
}

void SplineSmoothFilter::feed(const Eigen::Quaterniond& q, double time, double angleKey) {
  const Eigen::Vector3d r = continuousRotationVector(q);
  lastRotationVector_ = r;
  const Eigen::Quaterniond stored = q.conjugate();
  if (feedTimes_.empty()) {
    // Counts down so that the padding times ascend: with 10 copies they run from time - 0.33 to
    // time - 0.033.
    for (int n = edgeSampleCount; n >= 1; --n) {
      rotationVectors_.push_back(r);
      feedOrients_.push_back(stored);
      feedTimes_.push_back(time - kEdgeStep * n);
    }
  }
  rotationVectors_.push_back(r);
  feedOrients_.push_back(stored);
  feedTimes_.push_back(time);
  if (angleKey > 0) feedAngles_.push_back(getStabilizeAngle(angleKey));
}

int SplineSmoothFilter::commit() {
  if (feedOrients_.empty() || feedTimes_.empty() || rotationVectors_.empty()) return -1;
  for (int i = 0; i < edgeSampleCount; ++i) {
    rotationVectors_.push_back(Eigen::Vector3d(rotationVectors_.back()));
    feedOrients_.push_back(Eigen::Quaterniond(feedOrients_.back()));
    feedTimes_.push_back(feedTimes_.back() + kEdgeStep);
  }
  buildInitPoseSpline();
  // The boundary test reads the camera at every probe time: without it there is no refit.
  if (projectBoundry_ && projectBoundry_->cameraKind != 2 && projectBoundry_->lens &&
      rsCameraOrientAt_) {
    Eigen::VectorXd times;
    Eigen::Matrix3Xd values;
    samples(times, values);
    // This overload does nothing without a full fit on the same samples, so it must follow
    // buildInitPoseSpline.
    spline_->DoFittingSpline(times, values, [this](double t) { return checkBoundry(t); });
  }
  return 0;
}

void SplineSmoothFilter::buildInitPoseSpline() {
  Eigen::VectorXd times;
  Eigen::Matrix3Xd values;
  samples(times, values);
  if (times.size() == 0) return;
  const double t0 = times[0], t1 = times[times.size() - 1];
  RegressionSpline::KnotVector knots;
  // Knots start at the first sample and the last sample time closes the row, so the final gap may
  // be shorter. A 1 s track with a 0.066 s step gets 16 knots up to 0.99 and then one at 1.
  for (double t = t0; t < t1; t += maxTimeStep) {
    knots.push_back(t);
    if (t + maxTimeStep == t) break;  // a step below the resolution of t
  }
  knots.push_back(t1);
  spline_->setKnotsAndCoefficients(knots,
                                   Eigen::MatrixXd::Zero(3, static_cast<Eigen::Index>(knots.size())));
  spline_->DoFittingSpline(times, values);
}

void SplineSmoothFilter::samples(Eigen::VectorXd& times, Eigen::Matrix3Xd& values) const {
  const size_t n = std::min(feedTimes_.size(), rotationVectors_.size());
  times.resize(static_cast<Eigen::Index>(n));
  values.resize(3, static_cast<Eigen::Index>(n));
  for (size_t i = 0; i < n; ++i) {
    times[static_cast<Eigen::Index>(i)] = feedTimes_[i];
    values.col(static_cast<Eigen::Index>(i)) = rotationVectors_[i];
  }
}

// A vector longer by a full turn adds pi to the half angle, which negates the quaternion and
// leaves the rotation the same.
Eigen::Quaterniond SplineSmoothFilter::getQuaternion(double t) const {
  if (!spline_) return Eigen::Quaterniond::Identity();
  const Eigen::Vector3d v = spline_->eval(t);
  const double angle = v.norm();
  // Written as a negation so that a NaN length also gives the identity.
  if (!(angle > 1e-10)) return Eigen::Quaterniond::Identity();
  Eigen::Quaterniond q;
  q.vec() = v / angle * std::sin(angle / 2);
  q.w() = std::cos(angle / 2);
  return q;
}

bool SplineSmoothFilter::checkBoundry(double t) {
  if (!projectBoundry_) return true;
  return projectBoundry_->checkIfOutOfBoundry(t, sweepTime_, sweepMode_, rsCameraOrientAt_,
                                              [this](double s) { return getQuaternion(s); });
}

int SplineSmoothFilter::getSmoothedFootageOrient(double time, Eigen::Quaterniond& q) const {
  q = getQuaternion(time);
  if (projectBoundry_ && projectBoundry_->lens) q = q * projectBoundry_->viewReference;
  q = q * referenceOrient_;
  if (stabType_ == Stabilizer::kFullDirectional) {
    const Eigen::Vector3d c = q * centerViewPort;
    q = Eigen::Quaterniond(lookAt(-c, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitZ()));
  }
  return 0;
}

void SplineSmoothFilter::dumpBoundry(const std::string& path) const {
  dumpBoundryWith(path, [this](double t) { return getQuaternion(t); });
}

void SplineSmoothFilter::clear() {
  // lastRotationVector_ is kept, so the next track continues from the turn count of this one.
  rotationVectors_.clear();
  FootageFilterBase_FIR::clear();
}

}  // namespace vlm
