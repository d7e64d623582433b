// Small rotation builders shared by the stabiliser and its neighbours.
#pragma once

#include <Eigen/Core>

namespace vlm {

// The rotation whose first column looks against `dir` (-dir / |dir|), whose second column is
// up x first and whose third completes the frame. When `up` is parallel to `dir` its x is
// nudged by 1e-6 so that the frame stays defined. `eye` is accepted and not used.
Eigen::Matrix3d lookAt(const Eigen::Vector3d& dir, const Eigen::Vector3d& eye,
                       const Eigen::Vector3d& up);

}  // namespace vlm
