// A seeded shaky camera path for the footage-filter tests and benchmarks.
#pragma once

#include <Eigen/Geometry>
#include <algorithm>
#include <random>
#include <vector>

#include "stabilizer/rotation_helpers.h"

namespace footage_test {

// A camera panning slowly about z with a seeded shake (each sample keeps 0.6 of the last one's
// and adds a normal draw per axis), 40 samples a second.
struct ShakyPath {
  std::vector<double> times;
  vlm::QuaternionVector camera;
  Eigen::Quaterniond at(double t) const {
    if (t <= times.front()) return camera.front();
    if (t >= times.back()) return camera.back();
    const size_t i = std::min(static_cast<size_t>((t - times.front()) / (times[1] - times[0])),
                              times.size() - 2);
    const size_t j = std::min(i + 1, times.size() - 1);
    return camera[i].slerp((t - times[i]) / (times[j] - times[i]), camera[j]);
  }
};

inline ShakyPath Shaky(int n, double amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, amplitude);
  ShakyPath p;
  Eigen::Vector3d shake = Eigen::Vector3d::Zero();
  for (int i = 0; i < n; ++i) {
    const double t = 0.025 * i;
    shake = 0.6 * shake + Eigen::Vector3d(g(rng), g(rng), g(rng));
    p.times.push_back(t);
    p.camera.push_back(Eigen::Quaterniond(Eigen::AngleAxisd(0.2 * t, Eigen::Vector3d::UnitZ())) *
                       Eigen::Quaterniond(Eigen::AngleAxisd(shake.norm(), shake.normalized())));
  }
  return p;
}

}  // namespace footage_test
