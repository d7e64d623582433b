/*
 * Keeps base_.R, the rotation of reference directions into sensor axes, by integrating the gyro
 * and pulling the result towards measured directions. processMain integrates up to the sample time
 * before it hands over the accelerometer, so the correction acts on a prediction for the same
 * moment. processAcce and processMag set s_.measuredDir and call Update, which corrects
 * orientation and covariance together. No gyro turn is applied until the first processAcce has set
 * the orientation.
 */
#include "stabilizer/orientation_akf.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "stabilizer/rotation_helpers.h"

namespace vlm {
namespace Stabilizer {
namespace {

Eigen::Matrix3d Exp(const Eigen::Vector3d& mu) {
  Eigen::Matrix3d R;
  so3FromMu(mu, R);
  return R;
}

Eigen::Matrix3d Rot(const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
  Eigen::Matrix3d R;
  so3FromTwoVecN(from, to, R);
  return R;
}

// Rotation vector (angle in [0, pi] times the unit axis) through the quaternion.
Eigen::Vector3d Rv(const Eigen::Matrix3d& R) {
  const Eigen::AngleAxisd aa{Eigen::Quaterniond(R)};
  if (aa.angle() == 0.0) return Eigen::Vector3d::Zero();
  return aa.angle() * aa.axis();
}

Eigen::Vector3d NormalisedIfNonZero(const Eigen::Vector3d& v) {
  const double n2 = v.squaredNorm();
  return n2 > 0 ? Eigen::Vector3d(v / std::sqrt(n2)) : v;
}

}  // namespace

OrientationAKF::OrientationAKF() = default;

void OrientationAKF::reset() {
  base_.initialised = false;
  base_.R.setIdentity();
  s_.intervalSeen = false;
  s_.meanInterval = 0;
  s_.lastAccTime = s_.lastGyroTime = s_.lastMagTime = 0;
  s_.lastIncrement.setIdentity();
  s_.covariance = s_.baseNoise;
  s_.processNoise = s_.baseNoise;
  s_.accNoise = 5.0 * s_.baseNoise;
  s_.smoothedAcc.setZero();
  s_.normJump = s_.normDeviation = 0;
  s_.jacobian.setZero();
  s_.gain.setZero();
  s_.innovation.setZero();
  s_.measuredDir.setZero();
  s_.predictedDir.setZero();
  s_.correction.setZero();
  s_.gyroBias.setZero();
  s_.accBias.setZero();
}

void OrientationAKF::reset(const Eigen::Matrix3d& Q, const Eigen::Matrix3d& /*unused*/,
                           const Eigen::Vector3d& gyroBias, const Eigen::Vector3d& accBias) {
  // Must come first: it clears the biases and restores baseNoise as process noise, which stays
  // when Q is singular.
  reset();
  s_.gyroBias = gyroBias;
  s_.accBias = accBias;
  const double det = Q.determinant();
  if (det != 0.0 && !std::isnan(det)) s_.processNoise = Q;
}

bool OrientationAKF::isReady() { return s_.lastAccTime != 0.0; }

void OrientationAKF::setQ(double q) { s_.processNoise = q * s_.baseNoise; }

double OrientationAKF::getTimeStep() { return 0.6 * s_.meanInterval + 1e-13; }

int OrientationAKF::processMain(const GyroData& sample) {
  const Eigen::Vector3d& gyro = sample.gyro;
  const double t = sample.time;
  if (base_.initialised) {
    const double start = s_.lastGyroTime;
    const double dt = t - start;
    // From 0.8 s on, just the clock moves. Above 5 ms the gyro is interpolated in 2 ms steps,
    // which keeps them under the 0.5 s limit of processGyro: for 7 ms the calls fall at 0, 2, 4
    // and 6 ms, then at the sample.
    if (std::abs(dt) < 0.8) {
      if (std::abs(dt) > 0.005) {
        const double step = dt > 0 ? 0.002 : -0.002;
        for (int k = 0;; ++k) {
          const double tau = start + k * step;
          if (dt > 0 ? !(tau < t) : !(tau > t)) break;
          const double h = (tau - start) / dt;
          processGyro(h * gyro + (1.0 - h) * s_.prevRawGyro, tau);
        }
      }
      processGyro(gyro, t);
    } else {
      s_.lastGyroTime = t;
    }
  }
  processAcce(sample.acc, t);
  s_.prevRawGyro = gyro;
  return 0;
}

int OrientationAKF::processGyro(const Eigen::Vector3d& rate, double time) {
  const Eigen::Vector3d corrected = rate - s_.gyroBias;
  if (base_.initialised) {
    const double dt = (time - s_.lastGyroTime) * s_.timeScale;
    if (!s_.intervalSeen || s_.meanInterval <= 0) {
      s_.meanInterval = std::abs(dt);
      s_.intervalCount = 1;
      s_.intervalSeen = true;
    } else {
      s_.meanInterval = 0.95 * s_.meanInterval + (1 - 0.95) * std::abs(dt);
      s_.intervalCount += 1;
    }
    if (std::abs(dt) < 0.5) {
      // Read before the counter changes: the 100th still call in a row is the first to freeze the
      // orientation, and one call above the threshold ends the hold at once.
      const bool wasLongStill = s_.stillCount >= 99;
      if ((rate.array().abs() <= s_.stillThreshold).all()) {
        ++s_.stillCount;
      } else {
        s_.stillCount = 0;
      }
      const bool holdStill = wasLongStill && s_.stillCount > 0;
      // Takes the rate at the later end of the interval either way, so a step back from 1.002 s to
      // 1.000 s uses the same rate as the step forward.
      const Eigen::Vector3d w = dt < 0 ? base_.omega : corrected;
      // Negative because directions fixed in space turn against the sensor when seen in its axes.
      const Eigen::Matrix3d R = holdStill ? Eigen::Matrix3d::Identity() : Exp(-w * dt);
      s_.lastIncrement = R;
      base_.R = R * base_.R;
      s_.smoothedAcc = R * s_.smoothedAcc;
      s_.covariance = R * s_.covariance * R.transpose() + s_.processNoise * dt * dt;
    }
  }
  s_.lastGyroTime = time;
  base_.omega = corrected;
  return 0;
}

// The caller sets s_.measuredDir first. A zero direction there gives a zero error and Jacobian, so
// a zero gain and no correction.
void OrientationAKF::Update(const Eigen::Vector3d& reference, const Eigen::Matrix3d& noise,
                            bool stillGate) {
  s_.predictedDir = base_.R * reference;
  s_.innovation = Rv(Rot(s_.predictedDir, s_.measuredDir));
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3d nudged = Exp(1e-7 * Eigen::Vector3d::Unit(i)) * base_.R * reference;
    const Eigen::Vector3d zi = Rv(Rot(nudged, s_.measuredDir));
    // 1e7 inverts the 1e-7 rad nudge, so change both together. A nudge towards the measurement
    // shrinks the error, so this order of subtraction gives about +1 along that axis.
    s_.jacobian.col(i) = (s_.innovation - zi) * 1e7;
  }
  const Eigen::Matrix3d& H = s_.jacobian;
  Eigen::Matrix3d& P = s_.covariance;
  const Eigen::Matrix3d C = H * P * H.transpose() + noise;
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(C, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d U = svd.matrixU(), V = svd.matrixV();
  Eigen::Matrix3d Cinv = Eigen::Matrix3d::Zero();
  for (int k = 0; k < 3; ++k) {
    Cinv += V.col(k) * U.col(k).transpose() / (svd.singularValues()(k) + 2.220446049250313e-16);
  }
  s_.gain = P * H.transpose() * Cinv;
  P = (Eigen::Matrix3d::Identity() - s_.gain * H) * P;
  s_.correction = s_.gain * s_.innovation;
  // After more than 2000 still calls, accelerometer updates stop turning the orientation, but the
  // covariance has been reduced already.
  const Eigen::Matrix3d R =
      stillGate && s_.stillCount > 2000 ? Eigen::Matrix3d::Identity() : Exp(s_.correction);
  base_.R = R * base_.R;
  s_.smoothedAcc = R * s_.smoothedAcc;
  P = R * P * R.transpose();
  s_.lastIncrement.setIdentity();
}

int OrientationAKF::processAcce(const Eigen::Vector3d& acceleration, double time) {
  const Eigen::Vector3d a = acceleration - s_.accBias;
  if (!base_.initialised) {
    if (s_.smoothedAcc.norm() < 0.001) {
      s_.smoothedAcc = a;
    } else {
      s_.smoothedAcc = (1 - s_.smoothFactor) * a + s_.smoothFactor * s_.smoothedAcc;
    }
    base_.R = Rot(base_.gRef, NormalisedIfNonZero(s_.smoothedAcc));
    base_.initialised = true;
    s_.lastGyroTime = time;
  } else {
    const double delta = std::abs(time - s_.lastAccTime);
    double alpha = std::max(1.0 - delta / (s_.smoothTimeConstant + delta), 0.6);
    s_.smoothFactor = alpha;
    // Lets a young mean follow new readings: an interval count of 1 caps the old mean's weight at
    // 0.5, a count of 9 at 0.9.
    alpha = std::min(alpha, 1.0 - 1.0 / (s_.intervalCount + 1));
    Eigen::Vector3d h = s_.smoothedAcc;
    const double hn = h.norm();
    if (hn > 0 && hn < 0.3) h /= hn;
    s_.smoothedAcc = (1 - alpha) * a + alpha * h;
    const double n = s_.smoothedAcc.norm();
    const double previous = s_.lastAccNorm;
    s_.lastAccNorm = n;
    // Equals 60 (n - 1)^2 / n before the cap: zero at a norm of 1, 30 at 0.5. The cap also bounds
    // the infinite 1 / n of a zero norm.
    const double dev = std::min(30.0, 60.0 * std::abs(1.0 / n + n - 2.0));
    s_.normJump = 0.15 * s_.normJump + 0.85 * std::abs(n - previous);
    s_.normDeviation = 0.5 * s_.normDeviation + 0.5 * dev * dev;
    // A steady norm of 1 tends to u = 2.5 and 6.25 * baseNoise; a normJump of 0.1 alone gives 5.5
    // and 30.25.
    const double u = std::min(8.5, 6.0 * s_.normJump / 0.2 + 2.5) + s_.normDeviation;
    s_.accNoise = u * u * s_.baseNoise;
    s_.measuredDir = n != 0 ? Eigen::Vector3d(s_.smoothedAcc / n) : s_.smoothedAcc;
    Update(base_.gRef, s_.accNoise, true);
  }
  s_.lastAccTime = time;
  return 0;
}

int OrientationAKF::processMag(const Eigen::Vector3d& field, double time) {
  const Eigen::Vector3d m = NormalisedIfNonZero(field);
  const Eigen::Vector3d up = base_.R * Eigen::Vector3d(0, 0, 1);
  const Eigen::Vector3d e = NormalisedIfNonZero(m.cross(up));
  // up x (m x up) is the part of the field across up, so its dip does not enter.
  s_.measuredDir = NormalisedIfNonZero(up.cross(e));
  if (s_.lastMagTime != 0) Update(base_.mRef, s_.magNoise, false);
  s_.lastMagTime = time;
  return 0;
}

// The caller owns the buffer and releases it with std::free; calloc leaves the bytes not covered
// by the two copies zero.
int OrientationAKF::save(void*& buffer) {
  unsigned char* image = static_cast<unsigned char*>(std::calloc(1, kStateSize));
  if (image == nullptr) throw std::bad_alloc();
  std::memcpy(image, &base_, sizeof(BaseState));
  std::memcpy(image + kBaseStateSize, &s_, sizeof(State));
  buffer = image;
  return kStateSize;
}

int OrientationAKF::load(void*& buffer) {
  const unsigned char* image = static_cast<const unsigned char*>(buffer);
  std::memcpy(static_cast<void*>(&base_), image, sizeof(BaseState));
  std::memcpy(static_cast<void*>(&s_), image + kBaseStateSize, sizeof(State));
  return kStateSize;
}

}  // namespace Stabilizer
}  // namespace vlm
