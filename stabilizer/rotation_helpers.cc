#include "stabilizer/rotation_helpers.h"

#include <Eigen/Geometry>
#include <cmath>

namespace vlm {
namespace {

constexpr double kParallelLimit = 2.220446049250313e-16;

Eigen::Vector3d NormalisedIfNonZero(const Eigen::Vector3d& v) {
  const double n2 = v.squaredNorm();
  return n2 > 0 ? Eigen::Vector3d(v / std::sqrt(n2)) : v;
}

}  // namespace

Eigen::Matrix3d lookAt(const Eigen::Vector3d& dir, const Eigen::Vector3d& /*eye*/,
                       const Eigen::Vector3d& up) {
  const double n = dir.norm();
  const Eigen::Vector3d c0 = n > 0 ? Eigen::Vector3d(-dir / n) : Eigen::Vector3d(-dir);
  Eigen::Vector3d c1 = up.cross(c0);
  if (c1.norm() <= kParallelLimit) {
    c1 = (up + Eigen::Vector3d(1e-6, 0, 0)).cross(c0);
  }
  c1 = NormalisedIfNonZero(c1);
  const Eigen::Vector3d c2 = NormalisedIfNonZero(c0.cross(c1));
  Eigen::Matrix3d m;
  m.col(0) = c0;
  m.col(1) = c1;
  m.col(2) = c2;
  return m;
}

}  // namespace vlm
