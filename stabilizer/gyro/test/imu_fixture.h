// A synthetic IMU recording with a known orientation track: still intervals with a gyro bias,
// smooth turns, gravity and sensor noise. Samples are in GYROTYPE 3's raw axes.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stabilizer/gyro_data.h"
#include "stabilizer/rotation_helpers.h"

namespace vlm_test {

struct ImuTrack {
  vlm::Stabilizer::GyroDataVector samples;  // raw axes of GYROTYPE 3
  // World into camera (aligned axes) at each sample time.
  std::vector<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>> truth;
  static constexpr int kGyroType = 3;
  // The camera-frame direction of the accelerometer's gravity reading at sample k.
  Eigen::Vector3d Up(size_t k) const { return truth[k] * Eigen::Vector3d(0, 0, -1); }
};

inline double SmoothStep(double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  return x * x * (3 - 2 * x);
}

// Per 15 s: still 4 s, a 7 s turn (picked up and put down within 0.2 s), still 4 s.
inline Eigen::Vector3d TrackRate(double t) {
  const double p = std::fmod(t, 15.0);
  const double envelope = SmoothStep((p - 4.0) / 0.2) * SmoothStep((11.0 - p) / 0.2);
  return envelope * Eigen::Vector3d(0.3 * std::sin(0.7 * t), 0.25 * std::sin(1.1 * t + 1.0),
                                    0.35 * std::sin(0.37 * t + 2.0));
}

inline ImuTrack MakeImuTrack(double seconds, double rate, uint32_t seed,
                             const Eigen::Vector3d& bias = Eigen::Vector3d(0.012, -0.009, 0.006),
                             double gyroSigma = 0.003, double accSigma = 0.01) {
  constexpr int kSubSteps = 8;
  std::mt19937 rng(seed);
  std::normal_distribution<double> gyroNoise(0, gyroSigma);
  std::normal_distribution<double> accNoise(0, accSigma);
  const size_t count = static_cast<size_t>(std::llround(seconds * rate));
  const double dt = 1.0 / rate;
  ImuTrack track;
  track.samples.resize(count);
  track.truth.resize(count);
  Eigen::Matrix3d R = (Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()) *
                       Eigen::AngleAxisd(-0.25, Eigen::Vector3d::UnitY()))
                          .toRotationMatrix();
  for (size_t k = 0; k < count; ++k) {
    const double t = k * dt;
    if (k > 0) {
      // A camera turning at omega (its own axes) maps the world by exp(-omega h) more per step.
      const double h = dt / kSubSteps;
      for (int s = 0; s < kSubSteps; ++s) {
        Eigen::Matrix3d step;
        vlm::so3FromMu(-h * TrackRate(t - dt + (s + 0.5) * h), step);
        R = step * R;
      }
    }
    track.truth[k] = R;
    vlm::Stabilizer::GyroData& sample = track.samples[k];
    sample.time = t;
    sample.gyro =
        TrackRate(t) + bias + Eigen::Vector3d(gyroNoise(rng), gyroNoise(rng), gyroNoise(rng));
    sample.acc = track.Up(k) + Eigen::Vector3d(accNoise(rng), accNoise(rng), accNoise(rng));
    // GYROTYPE 3's axis map is its own inverse.
    vlm::AlignAxes(sample, static_cast<vlm::Stabilizer::GYROTYPE>(ImuTrack::kGyroType));
  }
  return track;
}

}  // namespace vlm_test
