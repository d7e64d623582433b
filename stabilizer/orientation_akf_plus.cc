/*
 * Holds the orientation as gyroRotation_ * gravityAlignment_: the first follows the gyro alone,
 * the second is corrected slowly from gravity. processAcce turns the reading back by
 * gyroRotation_, averages and filters it, and update_mean_gravity moves the alignment towards the
 * result. processMain runs the gyro first so that this turning back uses the current rotation.
 * base_.R is composed in processGyro, so a new alignment shows there from the next gyro sample on.
 */
#include "stabilizer/orientation_akf_plus.h"

#include <cmath>

#include "stabilizer/rotation_helpers.h"

namespace vlm {
namespace Stabilizer {
namespace {

// phi must not be zero, as it is divided by its norm; both callers check for more than 1e-7 first.
Eigen::Quaterniond ExpQ(const Eigen::Vector3d& phi) {
  const double l = phi.norm();
  const Eigen::Vector3d v = phi / l * std::sin(l / 2);
  return Eigen::Quaterniond(std::cos(l / 2), v.x(), v.y(), v.z());
}

}  // namespace

Eigen::Vector3d GravityEstimator::estimate(const Eigen::Vector3d& v) {
  sums.push_back(sums.empty() ? v : Eigen::Vector3d(sums.back() + v));
  const size_t n = sums.size();
  Eigen::Vector3d mean;
  if (n < static_cast<size_t>(windowLength)) {
    mean = sums.back() / static_cast<double>(n);
  } else {
    // Copied, since pop_front destroys the element. With windowLength 3 the third sample gives
    // ((v1 + v2 + v3) - v1) / 2, so a full window averages windowLength - 1 samples.
    const Eigen::Vector3d r = sums.front();
    sums.pop_front();
    mean = (sums.back() - r) / static_cast<double>(n - 1);
  }
  const double n2 = mean.squaredNorm();
  return n2 > 0 ? Eigen::Vector3d(mean / std::sqrt(n2)) : mean;
}

OrientationAKFPlus::OrientationAKFPlus() { reset(); }

void OrientationAKFPlus::reset() {
  base_.initialised = false;
  base_.R.setIdentity();
  gyroRotation_.setIdentity();
  gravityAlignment_.setIdentity();
  deltaRotation.setIdentity();
  covariance = 10.0 * Eigen::Matrix3d::Identity();
  processNoise.setIdentity();
  gravityNoise = 20.0 * Eigen::Matrix3d::Identity();
  gyroSeen = false;
  gravityMean.Reset();
  Eigen::VectorXd feedback(2), feedForward(3);
  // One plus the feedback terms and the sum of the feed-forward terms both come to 7.8952e-9, the
  // condition for unit gain at constant input in the usual recursive form, so the digits must
  // change together.
  feedback << -1.9998749661083, 0.9998749740035;
  feedForward << 0.0099993768241, -0.019998745753, 0.0099993768241;
  gravityFilter.setCoeffs(feedback, feedForward);
}

int OrientationAKFPlus::processMain(const GyroData& sample) {
  processGyro(sample.gyro, sample.time);
  processAcce(sample.acc, sample.time);
  return 0;
}

int OrientationAKFPlus::processGyro(const Eigen::Vector3d& rate, double time) {
  double dt = 0;
  if (gyroSeen) {
    dt = time - lastGyroTime;
    const Eigen::Vector3d phi = -dt * (base_.omega + rate) / 2.0;
    const double l = phi.norm();
    if (l > 1e-7) {
      deltaRotation = ExpQ(phi);
    } else {
      const Eigen::Vector3d half = phi / 2.0;
      // Series for cos(l / 2) and sin(l / 2), which avoids dividing by a tiny norm.
      deltaRotation = Eigen::Quaterniond(1 - l * l / 8, half.x(), half.y(), half.z()).normalized();
    }
    Eigen::Quaterniond q = deltaRotation * gyroRotation_;
    if (q.squaredNorm() > 0) q.normalize();
    gyroRotation_ = q;
  }
  gyroSeen = true;
  base_.omega = rate;
  lastGyroTime = time;
  base_.R = (gyroRotation_ * gravityAlignment_).toRotationMatrix();
  covariance += processNoise * dt * dt;
  return 0;
}

int OrientationAKFPlus::processAcce(const Eigen::Vector3d& acceleration, double time) {
  const Eigen::Vector3d v = gyroRotation_.toRotationMatrix().transpose() * acceleration;
  const Eigen::Vector3d m = gravityMean.estimate(v);
  Eigen::Vector3d out;
  if (!base_.initialised) {
    // Repeats the first mean so that the filter can settle on it before its output sets the first
    // alignment.
    for (int i = 0; i < 1000; ++i) gravityFilter.Filter(m, out);
  }
  gravityFilter.Filter(m, out);
  filteredGravity = out;
  update_mean_gravity(filteredGravity);
  gyroSeen = true;
  lastAcc = acceleration;
  lastAccTime = time;
  return 0;
}

void OrientationAKFPlus::update_mean_gravity(const Eigen::Vector3d& g) {
  const double gn2 = g.squaredNorm();
  const Eigen::Vector3d gHat = gn2 > 0 ? Eigen::Vector3d(g / std::sqrt(gn2)) : g;
  const Eigen::Vector3d& gRef = base_.gRef;
  if (!base_.initialised) {
    Eigen::Matrix3d R;
    so3FromTwoVecN(gRef, gHat, R);
    gravityAlignment_ = Eigen::Quaterniond(R);
    base_.initialised = true;
    return;
  }
  const Eigen::Matrix3d R2 = gravityAlignment_.toRotationMatrix();
  const Eigen::Vector3d p = R2 * gRef;
  Eigen::Matrix3d cross;
  toCrossMatrix(gRef, cross);
  // Derivative of R2 * Exp(d) * gRef by d, hence the correction is multiplied on the right below.
  // It is zero along gRef: gravity says nothing about a turn around itself.
  const Eigen::Matrix3d H = -R2 * cross;
  const Eigen::Matrix3d C = H * covariance * H.transpose() + gravityNoise;
  const Eigen::Matrix3d K = covariance * H.transpose() * C.inverse();  // 3x3: cofactor inverse
  covariance = (Eigen::Matrix3d::Identity() - K * H) * covariance;
  const Eigen::Vector3d delta = K * (gHat - p);
  const double l = delta.norm();
  const Eigen::Quaterniond dq =
      l > 1e-7 ? ExpQ(delta) : Eigen::Quaterniond(1, delta.x(), delta.y(), delta.z()).normalized();
  gravityAlignment_ = gravityAlignment_ * dq;
}

}  // namespace Stabilizer
}  // namespace vlm
