// Rotation-only RANSAC: the pure rotation between two lists of matched unit rays, with outliers
// rejected. Hypotheses come from two pairs at a time, solved in closed form (Arun's method).
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

namespace vlm {

typedef std::vector<Eigen::Vector3d> RayList;

// Finds R with R * rays2[k] ~ rays1[k] for as many k as possible; an inlier has
// 1 - rays1[k] . (R * rays2[k]) <= threshold. A `maxIterations` below 1 counts as 0; a non-zero
// `solver` selects twopt_rotationOnly, zero twopt_centredRotationOnly. On success R holds the
// best rotation and `inliers` its inlier indices in ascending order; false (R unchanged,
// `inliers` empty) when no hypothesis had a single inlier or there are fewer than two pairs.
// rays2 must hold at least as many rays as rays1.
// The draws are seeded with the time in whole seconds.
bool RotationOnlyRansac(const RayList& rays1, const RayList& rays2, Eigen::Matrix3d& R,
                        std::vector<int>& inliers, double threshold, int maxIterations,
                        int solver);
// The same with the draws seeded by `seed`, so that a run can be repeated exactly.
bool RotationOnlyRansac(const RayList& rays1, const RayList& rays2, Eigen::Matrix3d& R,
                        std::vector<int>& inliers, double threshold, int maxIterations,
                        int solver, uint32_t seed);

// The rotation of the pairs i and j about their centroids (pair sums divided by three).
Eigen::Matrix3d twopt_rotationOnly(const RayList& rays1, const RayList& rays2, int i, int j);
// The rotation of the pairs i and j, uncentred.
Eigen::Matrix3d twopt_centredRotationOnly(const RayList& rays1, const RayList& rays2, int i,
                                          int j);
// The proper rotation maximising trace(R * H); for H = sum b a^T it maps the b onto the a.
Eigen::Matrix3d arun(const Eigen::MatrixXd& H);

}  // namespace vlm
