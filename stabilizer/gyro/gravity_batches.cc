// The two batch inputs that integrate the gyro themselves and level the result with gravity.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "stabilizer/gyro/gravity_estimator2.h"
#include "stabilizer/gyro/gyro_guard.h"
#include "stabilizer/gyro/gyro_process_impl.h"
#include "stabilizer/iir_filter.h"

namespace vlm {
namespace Stabilizer {
namespace {

// Added to every midpoint stamp in IntegrateBatch; the first rotation keeps its sample's own time.
constexpr double kStampOffset = 0.001;
constexpr double kSmallAngle = 1e-5;
constexpr int kWarmUpSamples = 2000;
constexpr double kFittingInterval = 0.0667;
constexpr double kMinRunningSum = 0.01;
constexpr double kParallelLimit = 1e-8;
constexpr double kParallelNudge = 1e-5;

// Shortest arc taking world down (0, 0, -1) onto the direction of g.
Eigen::Quaterniond DownOnto(const Eigen::Vector3d& g) {
  return Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0, 0, -1), g);
}

// The rotation taking z to -g while keeping the heading of the reference axis r.
Eigen::Quaterniond Correction(const Eigen::Vector3d& g, const Eigen::Vector3d& r) {
  // The columns are the part of r at right angles to h, then u, then h. They are right-handed, so
  // M is a proper rotation. For g = (0, 0, -1) and r = (1, 0, 0), h is (0, 0, 1), u is (0, 1, 0)
  // and M is the identity.
  const double len = g.norm();
  const Eigen::Vector3d h = len > 0 ? Eigen::Vector3d(-g / len) : Eigen::Vector3d(-g);
  Eigen::Vector3d cross = h.cross(r);
  // With gravity along r the cross product is too short to give u a direction, so r gets a small z
  // part.
  if (cross.norm() < kParallelLimit) cross = h.cross(r + Eigen::Vector3d(0, 0, kParallelNudge));
  const Eigen::Vector3d u = cross.normalized();
  Eigen::Matrix3d M;
  M.col(0) = u.cross(h);
  M.col(1) = u;
  M.col(2) = h;
  return Eigen::Quaterniond(M);
}

// The result is at right angles to the first gravity, so Correction(first, r) equals
// DownOnto(first) and the heading starts from the shortest arc.
Eigen::Vector3d ReferenceAxis(const Eigen::Vector3d& first) {
  return DownOnto(first) * Eigen::Vector3d(1, 0, 0);
}

}  // namespace

bool GyroProcessImpl::IntervalUsable() const {
  // Time stamps that do not rise give no window to filter over.
  return std::isfinite(sampleInterval_) && sampleInterval_ > 0;
}

// The rotations take the integrated world to the camera, so a correction of the world frame goes
// on the right.
void GyroProcessImpl::ApplyConstantCorrection(const Eigen::Quaterniond& c) {
  for (uint64_t l = 0; l < rotations_.size(); ++l) rotations_[l] = (rotations_[l] * c).normalized();
}

void GyroProcessImpl::IntegrateBatch(const GyroDataVector& samples, bool levelling, bool aligned,
                                     bool runningSum, Vector3dVector& gravity) {
  // Callers must ensure n >= 3, or n - 2 wraps around. Three samples prime the jitter filter and
  // yield entry 0, and each later one yields one more: n = 5 gives 3 rotations and 3 gravity
  // entries.
  const size_t n = samples.size();
  Reset();
  jitterFilter_->reset();
  setCacheSize(static_cast<int>(n) - 2);
  rotations_.reserve(n);
  timestamps_.reserve(n);
  gravity.assign(n - 2, Eigen::Vector3d::Zero());

  GyroData out;
  for (size_t k = 0; k < 3; ++k) jitterFilter_->filterGyrodata(samples[k], out);
  if (!aligned) AlignAxes(out, gyroType_);
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  pushGLMatrix(q, out.time);
  gravity[0] = out.acc;
  double prevTime = out.time;
  Eigen::Vector3d prevRate = out.gyro;

  statistic_->Clear();
  // The statistic sees up to 2000 samples before the loop, so the first integration step can
  // already subtract a still mean drawn from them.
  for (size_t k = 0; k < std::min<size_t>(n, kWarmUpSamples); ++k) {
    GyroData s = samples[k];
    if (!aligned) AlignAxes(s, gyroType_);
    statistic_->Process(s.gyro, s.time);
  }

  size_t entry = 1;
  for (size_t k = 3; k < n; ++k) {
    GyroData s = samples[k];
    jitterFilter_->filterGyrodata(s, s);
    if (!aligned) AlignAxes(s, gyroType_);
    statistic_->Process(s.gyro, s.time);
    const Eigen::Vector3d rate = s.gyro - statistic_->GetLastStillMeanValue();
    const double dt = s.time - prevTime;
    // Trapezoid rule: the mean of both rates times dt. The sign is negative because q maps world
    // to camera, the inverse of the camera's own turn. Rates of 1.0 and 1.2 over 0.002 s give
    // theta = 0.0022.
    const Eigen::Vector3d v = -dt * (prevRate + rate) / 2.0;
    const double theta = v.norm();
    Eigen::Quaterniond delta;
    if (theta > kSmallAngle) {
      delta.vec() = v / theta * std::sin(theta / 2);
      delta.w() = std::cos(theta / 2);
    } else {
      // For tiny angles sin(theta / 2) / theta is nearly 1/2, which avoids dividing by a theta of
      // zero.
      delta.vec() = v / 2.0;
      delta.w() = 1.0;
    }
    delta.normalize();
    q = (delta * q).normalized();
    pushGLMatrix(q, (prevTime + s.time) / 2 + kStampOffset);
    prevTime = s.time;
    if (levelling) {
      // Takes the acceleration back into the integrated world frame, where gravity should point
      // one way. As a running sum, entry i holds the total of entries 0 to i.
      const Eigen::Vector3d world = q.conjugate() * s.acc;
      gravity[entry] = runningSum ? Eigen::Vector3d(gravity[entry - 1] + world) : world;
    }
    ++entry;
    prevRate = rate;
  }
}

int GyroProcessImpl::inputGyroDataBatchWithBoxGravityFilter(const GyroDataVector& samples,
                                                            bool levelling, bool aligned) {
  return GuardedCall("a box-gravity batch", [&] {
    const int n = static_cast<int>(samples.size());
    if (n < 3) return -1;
    Vector3dVector sums;
    IntegrateBatch(samples, levelling, aligned, true, sums);
    if (!levelling) return 0;

    const int N = n - 2;
    // A batch shorter than the window, or one where no direction gets a full window, is levelled
    // by its mean gravity.
    const bool shortBatch = !IntervalUsable() || gravityWindow_ / sampleInterval_ > n;
    const int W =
        shortBatch ? 0 : static_cast<int>(std::floor(gravityWindow_ * 0.5 / sampleInterval_));
    // No entry has W neighbours on both sides when N - W <= W. A 2 s window at 0.002 s gives W =
    // 500, so n = 1001 (N = 999) still takes the mean.
    if (shortBatch || N - W <= W) {
      ApplyConstantCorrection(DownOnto(sums[static_cast<size_t>(N - 1)] / N));
      return 0;
    }

    const bool sumsLongEnough = std::all_of(sums.begin(), sums.end(), [](const Eigen::Vector3d& g) {
      return g.norm() >= kMinRunningSum;
    });

    std::vector<Eigen::Vector3f> dirs(static_cast<size_t>(N));
    const float scale = static_cast<float>(2 * W + 1);
    for (int i = W; i < N - W; ++i) {
      // Subtracting two running sums gives a window total at the same cost for any W. Dividing by
      // scale does not alter the direction, since the result is normalized.
      const Eigen::Vector3f d =
          (sums[static_cast<size_t>(i + W)] - sums[static_cast<size_t>(i - W)]).cast<float>();
      dirs[static_cast<size_t>(i)] = (d / scale).normalized();
    }
    // The ends lack a full window and repeat the nearest direction that has one, so the filter
    // below gets a value for every entry.
    for (int i = 0; i < W; ++i) dirs[static_cast<size_t>(i)] = dirs[static_cast<size_t>(W)];
    for (int i = N - W; i < N; ++i)
      dirs[static_cast<size_t>(i)] = dirs[static_cast<size_t>(N - W - 1)];

    std::vector<double> a, b;
    // On failure the rotations stay integrated but unlevelled.
    if (iirf::getButterCoeff(2, 1.0 / sampleInterval_, 0.02, a, b, LOWPASS) != 0) return -1;
    iirf::Signal3 m(3, N);
    for (int i = 0; i < N; ++i) m.col(i) = dirs[static_cast<size_t>(i)].cast<double>();
    // Filtering forwards and backwards leaves no time lag. The directions may lose unit length
    // here, which Correction makes up for.
    iirf::filtFilt(b, a, m, m);
    for (int i = 0; i < N; ++i) dirs[static_cast<size_t>(i)] = m.col(i).cast<float>();

    const Eigen::Vector3d r = ReferenceAxis(dirs[0].cast<double>());
    // One running sum shorter than kMinRunningSum is enough to replace the per-rotation
    // corrections with a single one from the mean direction.
    if (sumsLongEnough) {
      for (uint64_t l = 0; l < rotations_.size(); ++l) {
        const Eigen::Quaterniond c = Correction(dirs[l].cast<double>(), r);
        rotations_[l] = (rotations_[l] * c).normalized();
      }
    } else {
      Eigen::Vector3d mean = Eigen::Vector3d::Zero();
      for (const Eigen::Vector3f& d : dirs) mean += d.cast<double>();
      ApplyConstantCorrection(Correction(mean / N, r));
    }
    return 0;
  });
}

int GyroProcessImpl::inputGyroDataBatchWithGravityFitting(const GyroDataVector& samples,
                                                          bool levelling, bool aligned) {
  return GuardedCall("a gravity-fitting batch", [&] {
    const int n = static_cast<int>(samples.size());
    if (n < 3) return -1;
    Vector3dVector acc;
    IntegrateBatch(samples, levelling, aligned, false, acc);
    if (!levelling) return 0;

    if (!IntervalUsable() || gravityWindow_ / sampleInterval_ > n) {
      Eigen::Vector3d mean = Eigen::Vector3d::Zero();
      for (const Eigen::Vector3d& g : acc) mean += g;
      ApplyConstantCorrection(DownOnto(mean / static_cast<double>(acc.size())));
      return 0;
    }

    // An interval of 0.002 s gives ceil(33.35) = 34, so one entry then stands for 34 samples.
    // Intervals of 0.0667 s or more keep every entry.
    int factor = static_cast<int>(std::ceil(kFittingInterval / sampleInterval_));
    if (factor >= 2) {
      GravityEstimator2::DownSample(acc, factor);
    } else {
      factor = 1;
    }
    // Half the window, counted in downsampled entries: 2 s at 0.002 s is 500 samples, and 500 / 34
    // is cut to 14.
    const int W =
        static_cast<int>(std::floor(gravityWindow_ * 0.5 / sampleInterval_) * (1.0 / factor));
    GravityEstimator2::RefineGravity(acc, W);

    const Eigen::Vector3d r = ReferenceAxis(acc[0]);
    const size_t entries = acc.size();
    for (uint64_t l = 0; l < rotations_.size(); ++l) {
      Eigen::Vector3d g;
      if (factor == 1) {
        g = acc[std::min<size_t>(l, entries - 1)];
      } else {
        // Maps a rotation back to the downsampled entries: l = 50 with factor 34 gives p = 1.47, a
        // blend of 53% acc[1] and 47% acc[2]. Rotations past the last entry take that entry
        // unchanged.
        const double p = static_cast<double>(l) / factor;
        const double c = std::floor(p);
        const double f = p - c;
        const size_t ci = static_cast<size_t>(c);
        g = ci + 1 < entries ? Eigen::Vector3d((1 - f) * acc[ci] + f * acc[ci + 1]) : acc.back();
      }
      rotations_[l] = (rotations_[l] * Correction(g, r)).normalized();
    }
    return 0;
  });
}

}  // namespace Stabilizer
}  // namespace vlm
