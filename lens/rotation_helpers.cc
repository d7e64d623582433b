/*
 * Turns rotation matrices into Euler angles and fits a rotation to matched rays. The fit widens
 * the float rays to double, leaves the consensus search to vlm::RotationOnlyRansac and converts
 * the matrix it finds into a float rotation vector. Both public entries go through one worker and
 * differ only in whether they pass a seed.
 */
#include "lens/rotation_helpers.h"

#include <cmath>
#include <opencv2/calib3d.hpp>

#include "logging/llog.h"
#include "multilens_stitcher/AutoCalib/rotation_only_ransac.h"

template <typename T>
void DCM2Euler(const T* R, T* e, tagEuler_SEQUENCE order) {
  const auto r = [R](int i, int j) { return R[3 * i + j]; };
  // s is the sine of the middle angle. e0 and e2 come from pairs of entries that share its cosine
  // as a factor, which atan2 cancels.
  T s, e0, e2, e0Locked;
  switch (order) {
    case EULER_XYZ:
      // Here r(0, 2) = sin e1, r(1, 2) = -sin e0 cos e1 and r(2, 2) = cos e0 cos e1; the other
      // orders follow the same pattern.
      s = r(0, 2);
      e0 = std::atan2(-r(1, 2), r(2, 2));
      e2 = std::atan2(-r(0, 1), r(0, 0));
      e0Locked = std::atan2(r(2, 1), r(1, 1));
      break;
    case EULER_XZY:
      s = -r(0, 1);
      e0 = std::atan2(r(2, 1), r(1, 1));
      e2 = std::atan2(r(0, 2), r(0, 0));
      e0Locked = std::atan2(-r(1, 2), r(2, 2));
      break;
    case EULER_YXZ:
      s = -r(1, 2);
      e0 = std::atan2(r(0, 2), r(2, 2));
      e2 = std::atan2(r(1, 0), r(1, 1));
      e0Locked = std::atan2(-r(2, 0), r(0, 0));
      break;
    case EULER_YZX:
      s = r(1, 0);
      e0 = std::atan2(-r(2, 0), r(0, 0));
      e2 = std::atan2(-r(1, 2), r(1, 1));
      e0Locked = std::atan2(r(0, 2), r(2, 2));
      break;
    case EULER_ZXY:
      s = r(2, 1);
      e0 = std::atan2(-r(0, 1), r(1, 1));
      e2 = std::atan2(-r(2, 0), r(2, 2));
      e0Locked = std::atan2(r(1, 0), r(0, 0));
      break;
    case EULER_ZYX:
      s = -r(2, 0);
      e0 = std::atan2(r(1, 0), r(0, 0));
      e2 = std::atan2(r(2, 1), r(2, 2));
      e0Locked = std::atan2(-r(0, 1), r(1, 1));
      break;
    default:
      return;
  }
  // At |s| = 1 those pairs vanish, so e0 is read from the middle axis's column, which e1 does not
  // touch once e2 is 0. A quarter turn about y in EULER_XYZ has s = 1 and the column (0, 1, 0),
  // giving e = (0, pi/2, 0).
  if (std::fabs(s) < 1) {
    e[0] = e0;
    e[2] = e2;
  } else {
    e[0] = e0Locked;
    e[2] = 0;
  }
  e[1] = std::asin(s);  // NaN when rounding put |s| above 1
}

template void DCM2Euler<float>(const float*, float*, tagEuler_SEQUENCE);

namespace {

// Both entries: `seed` null draws from the RANSAC's own clock seed.
int RansicWithSeed(std::vector<cv::Point3_<float>>& a, std::vector<cv::Point3_<float>>& b,
                   std::vector<int>& inliers, cv::Mat& rotationVector, double threshold,
                   int maxIterations, int solver, const uint32_t* seed) {
  constexpr size_t kMinPairs = 9;
  const size_t n = a.size();
  if (n < kMinPairs) return 0;
  // b is indexed up to n below; surplus rays in b are ignored.
  LCHECK_GE(b.size(), n) << "every ray needs its match";
  vlm::RayList rays1(n), rays2(n);
  for (size_t i = 0; i < n; ++i) {
    rays1[i] = Eigen::Vector3d(a[i].x, a[i].y, a[i].z);
    rays2[i] = Eigen::Vector3d(b[i].x, b[i].y, b[i].z);
  }
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  // Without a model the rotation is unset: nothing to convert.
  const bool found =
      seed != nullptr
          ? vlm::RotationOnlyRansac(rays1, rays2, r, inliers, threshold, maxIterations, solver,
                                    *seed)
          : vlm::RotationOnlyRansac(rays1, rays2, r, inliers, threshold, maxIterations, solver);
  if (!found) return 0;
  cv::Matx33f rf;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) rf(i, j) = static_cast<float>(r(i, j));
  }
  cv::Mat v;
  // The vector points along the axis and its length is the angle: a quarter turn about z is (0, 0,
  // 1.571).
  cv::Rodrigues(rf, v);
  v.convertTo(rotationVector, CV_32F);
  return static_cast<int>(inliers.size());
}

}  // namespace

int RotationOnlyRansic(std::vector<cv::Point3_<float>>& a, std::vector<cv::Point3_<float>>& b,
                       std::vector<int>& inliers, cv::Mat& rotationVector, double threshold,
                       int maxIterations, int solver) {
  return RansicWithSeed(a, b, inliers, rotationVector, threshold, maxIterations, solver,
                        nullptr);
}

int RotationOnlyRansic(std::vector<cv::Point3_<float>>& a, std::vector<cv::Point3_<float>>& b,
                       std::vector<int>& inliers, cv::Mat& rotationVector, double threshold,
                       int maxIterations, int solver, uint32_t seed) {
  // Passing a pointer keeps every value usable as a seed, 0 included.
  return RansicWithSeed(a, b, inliers, rotationVector, threshold, maxIterations, solver, &seed);
}
