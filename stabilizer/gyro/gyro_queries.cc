// Orientations read back from the caches (smoothed) or from the filter alone (predicted).
#include <cmath>

#include "stabilizer/gyro/gyro_guard.h"
#include "stabilizer/gyro/gyro_process_impl.h"

namespace vlm {
namespace Stabilizer {
namespace {

// From here up the angle is so small that dividing by its sine is unreliable, so Interpolate keeps
// its linear weights.
constexpr double kLinearDot = 0.9999999999999998;
// Added to a zero span so that two equal stamps do not divide by zero.
constexpr double kTinyDenominator = 2.2250738585072014e-308;
constexpr double kFractionSlack = 1.000001;

Eigen::Quaterniond Interpolate(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1,
                               double f) {
  const double d = q0.coeffs().dot(q1.coeffs());
  const double ad = std::abs(d);
  double s0 = 1 - f, s1 = f;
  if (ad < kLinearDot) {
    const double theta = std::acos(ad);
    const double st = std::sin(theta);
    s0 = std::sin((1 - f) * theta) / st;
    s1 = std::sin(f * theta) / st;
  }
  // The angle came from |d|, so turning the sign of the second weight takes the shorter arc when
  // the inputs lie in opposite hemispheres.
  if (d < 0) s1 = -s1;
  Eigen::Quaterniond out;
  out.coeffs() = s0 * q0.coeffs() + s1 * q1.coeffs();
  // Linear weights shorten the result and cached entries may not be exactly unit length, so it is
  // normalised here; a zero result is left alone.
  const double len = out.coeffs().norm();
  if (len > 0) out.coeffs() /= len;
  return out;
}

double Fraction(double x, double ta, double tb) {
  const double span = tb - ta;
  return (x - ta) / (span <= 0 ? span + kTinyDenominator : span);
}

Eigen::Quaterniond Normalised(const Eigen::Quaterniond& q) {
  Eigen::Quaterniond out = q;
  const double len = out.coeffs().norm();
  if (len > 0) out.coeffs() /= len;
  return out;
}

}  // namespace

int GyroProcessImpl::getSmoothedQuaternion(double time, Eigen::Quaterniond& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t n = timestamps_.size();
  const uint64_t m = rotations_.size();
  if (n == 0 || m == 0) {
    out = Eigen::Quaterniond::Identity();
    return 2;
  }
  if (n == 1) {
    out = rotations_[0];
    return 2;
  }
  const int found = seachRecordIndexBisearch(time, 0, static_cast<int>(n));
  const uint64_t b = found < 0 ? 0 : static_cast<uint64_t>(found);
  if (b + 1 < m) {
    // With stamps 10 and 12, time 10.5 gives f = 0.25. A time before the oldest stamp gives a
    // negative f, which is raised to 0, so the oldest orientation comes back, also with result 0.
    double f = Fraction(time, timestamps_[b], timestamps_[b + 1]);
    if (f < 0) f = 0;
    if (f > kFractionSlack) f = 1;
    out = Interpolate(rotations_[b], rotations_[b + 1], f);
    return 0;
  }
  // The search gave the last index, so there is no later entry to blend with and the newest
  // orientation is held.
  out = rotations_.back();
  return 3;
}

int GyroProcessImpl::getSmoothedMatrix(Eigen::Matrix3d* M, double time) {
  if (M == nullptr) return -1;
  Eigen::Quaterniond q;
  // No lock is taken here, since getSmoothedQuaternion locks the same mutex.
  const int r = getSmoothedQuaternion(time, q);
  *M = q.toRotationMatrix();
  if (static_cast<int>(gyroType_) == 3) rotYaw(-30, *M);
  return r;
}

int GyroProcessImpl::getMultipleQuaternions(const TimestampVector& times, QuaternionVector& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.clear();
  const uint64_t n = timestamps_.size();
  const uint64_t m = rotations_.size();
  if (n == 0 || m == 0) return -1;
  // No times, no orientations; the search below starts from the first time.
  if (times.empty()) return 0;
  const int r = GuardedCall("reading orientations", [&] {
    out.reserve(times.size());
    uint64_t b = 0;
    if (n >= 2) {
      const int found = seachRecordIndexBisearch(times.front(), 0, static_cast<int>(n));
      b = found < 0 ? 0 : static_cast<uint64_t>(found);
    }
    size_t i = 0;
    for (; i < times.size() && b + 2 < n; ++i) {
      const double x = times[i];
      // j stops at the first stamp after x: for stamps 0, 10, 20, 30 and x = 14 it is 2, and f =
      // 0.4 between entries 1 and 2. It starts at b and does not step back, which is why the times
      // must ascend.
      uint64_t j = b;
      while (j < n && x >= timestamps_[j]) ++j;
      if (j >= m) {
        out.push_back(rotations_.back());
        b = j - 1;
      } else if (j < 1) {
        out.push_back(Normalised(rotations_[0]));
        b = 0;
      } else {
        double f = Fraction(x, timestamps_[j - 1], timestamps_[j]);
        f = f < 0 ? 0 : (f > 1 ? 1 : f);
        out.push_back(Interpolate(rotations_[j - 1], rotations_[j], f));
        b = j - 1;
      }
    }
    // Keeps one output per time, and serves a single cached entry, which has no interval to blend.
    for (; i < times.size(); ++i) out.push_back(rotations_.back());
    return 0;
  });
  // A failure part way must not leave a partial list behind.
  if (r != 0) out.clear();
  return r;
}

int GyroProcessImpl::getPredictedMatrix(Eigen::Matrix3d* M, double dt) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!filter_ || M == nullptr) return -1;
  // The caches play no part here; the yaw turn below is applied whatever r is.
  const int r = filter_->getPredictedGLMatrix(dt, *M);
  if (static_cast<int>(gyroType_) == 3) rotYaw(-30, *M);
  return r;
}

double GyroProcessImpl::getAheadTimestamp() const {
  return timestamps_.empty() ? 0.0 : timestamps_.front();
}

double GyroProcessImpl::getTailTimestamp() const {
  return timestamps_.empty() ? 0.0 : timestamps_.back();
}

}  // namespace Stabilizer
}  // namespace vlm
