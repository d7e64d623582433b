// Rotation helpers of the lens geometry: Euler decompositions and the robust rotation between
// two lists of matched rays. The quartic root search that belongs with them is in
// polynomial_roots.h.
#pragma once

#include <opencv2/core.hpp>
#include <cstdint>
#include <vector>

// The axis order of an Euler decomposition: R = R_a(e0) * R_b(e1) * R_c(e2) for the axes named.
enum tagEuler_SEQUENCE {
  EULER_XYZ = 0,
  EULER_XZY = 1,
  EULER_YXZ = 2,
  EULER_YZX = 3,
  EULER_ZXY = 4,
  EULER_ZYX = 5,
};

// Splits the row-major rotation R (nine values) into e[0..2] in radians, e1 = asin of the
// order's sine term. At gimbal lock (|sine| >= 1) e2 is 0 and e0 takes the whole turn. Another
// order value leaves e untouched.
template <typename T>
void DCM2Euler(const T* R, T* e, tagEuler_SEQUENCE order);

// The rotation b -> a of matched rays by rotation-only RANSAC, as a 3 x 1 float rotation
// vector. Returns the number of inliers, whose indices are left in `inliers`. Fewer than nine
// pairs return 0 and change nothing; without any consensus the inliers are empty, 0 is
// returned and the rotation vector is left as it was. b must hold at least as many rays as a.
int RotationOnlyRansic(std::vector<cv::Point3_<float>>& a, std::vector<cv::Point3_<float>>& b,
                       std::vector<int>& inliers, cv::Mat& rotationVector, double threshold,
                       int maxIterations, int solver);
// The same with the RANSAC's draws seeded by `seed`, so that a run can be repeated exactly.
int RotationOnlyRansic(std::vector<cv::Point3_<float>>& a, std::vector<cv::Point3_<float>>& b,
                       std::vector<int>& inliers, cv::Mat& rotationVector, double threshold,
                       int maxIterations, int solver, uint32_t seed);

extern template void DCM2Euler<float>(const float*, float*, tagEuler_SEQUENCE);
