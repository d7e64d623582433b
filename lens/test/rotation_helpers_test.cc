/*
 * Checks two rotation helpers against matrices and rays built here from known angles. Compose
 * multiplies axis rotations in a named order and DCM2Euler has to give the same angles back; the
 * consensus tests turn random unit rays by a known rotation vector and expect RotationOnlyRansic
 * to recover it. Outputs are filled with odd values first where a test has to tell a written
 * result from an untouched one.
 */
#include "lens/rotation_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <random>

namespace {

cv::Matx33f Rx(float a) { return cv::Matx33f(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)); }
cv::Matx33f Ry(float a) { return cv::Matx33f(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)); }
cv::Matx33f Rz(float a) { return cv::Matx33f(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1); }

// e0 belongs to the leftmost factor, so it is the last turn applied to a column vector: EULER_ZYX
// gives Rz(e0) * Ry(e1) * Rx(e2), which turns about x first.
cv::Matx33f Compose(tagEuler_SEQUENCE order, float e0, float e1, float e2) {
  switch (order) {
    case EULER_XYZ: return Rx(e0) * Ry(e1) * Rz(e2);
    case EULER_XZY: return Rx(e0) * Rz(e1) * Ry(e2);
    case EULER_YXZ: return Ry(e0) * Rx(e1) * Rz(e2);
    case EULER_YZX: return Ry(e0) * Rz(e1) * Rx(e2);
    case EULER_ZXY: return Rz(e0) * Rx(e1) * Ry(e2);
    case EULER_ZYX: return Rz(e0) * Ry(e1) * Rx(e2);
  }
  return cv::Matx33f::eye();
}

const tagEuler_SEQUENCE kOrders[] = {EULER_XYZ, EULER_XZY, EULER_YXZ,
                                     EULER_YZX, EULER_ZXY, EULER_ZYX};

TEST(DCM2Euler, DecomposesInEveryOrder) {
  for (tagEuler_SEQUENCE order : kOrders) {
    SCOPED_TRACE(order);
    float e[3] = {9, 9, 9};
    const cv::Matx33f identity = cv::Matx33f::eye();
    DCM2Euler(identity.val, e, order);
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[2], 0);
    // The middle angle stays inside plus or minus pi / 2; beyond that range the same matrix also
    // has a second set of angles, and the comparison could fail.
    const cv::Matx33f r = Compose(order, 0.3f, -0.7f, 1.1f);
    DCM2Euler(r.val, e, order);
    EXPECT_NEAR(e[0], 0.3f, 1e-5);
    EXPECT_NEAR(e[1], -0.7f, 1e-5);
    EXPECT_NEAR(e[2], 1.1f, 1e-5);
  }
}

TEST(DCM2Euler, GimbalLockPutsTheWholeTurnInTheFirstAngle) {
  // Ry(0.2) * Rz(pi / 2): the sine term is exactly 1.
  cv::Matx33f r = Ry(0.2f) * Rz(static_cast<float>(M_PI / 2));
  r(1, 0) = 1;  // exact, as a rounded text would give
  float e[3];
  DCM2Euler(r.val, e, EULER_YZX);
  EXPECT_NEAR(e[0], 0.2f, 1e-6);
  EXPECT_NEAR(e[1], M_PI / 2, 1e-6);
  EXPECT_EQ(e[2], 0);
  // Rounding beyond 1: the middle angle is NaN.
  r(1, 0) = 1.0000001f;
  DCM2Euler(r.val, e, EULER_YZX);
  EXPECT_TRUE(std::isnan(e[1]));
  EXPECT_EQ(e[2], 0);
  // An order outside the six leaves the angles alone.
  float kept[3] = {4, 5, 6};
  DCM2Euler(r.val, kept, static_cast<tagEuler_SEQUENCE>(6));
  EXPECT_EQ(kept[0], 4);
  EXPECT_EQ(kept[2], 6);
}

// The RANSAC draws from a fixed seed, so the tests repeat exactly.
constexpr uint32_t kSeed = 20240611;

// Normal components scaled to length one spread the directions evenly over the sphere. The engine
// is taken by reference, so a second call continues its sequence and returns other rays.
std::vector<cv::Point3f> RandomRays(int n, std::mt19937& rng) {
  std::normal_distribution<float> g;
  std::vector<cv::Point3f> rays;
  for (int i = 0; i < n; ++i) {
    cv::Point3f r(g(rng), g(rng), g(rng));
    rays.push_back(r / cv::norm(r));
  }
  return rays;
}

TEST(RotationOnlyRansic, ReturnsTheRotationVectorOfTheMatches) {
  std::mt19937 rng(3);
  std::vector<cv::Point3f> b = RandomRays(40, rng), a;
  const cv::Vec3f truth(0.1f, -0.3f, 0.2f);
  cv::Matx33f r;
  cv::Rodrigues(truth, r);
  for (const cv::Point3f& p : b) a.push_back(r * p);
  // A negated unit ray lies 2 away from its true place, far past the 8e-4 threshold, so 39 of the
  // 40 pairs remain and the first inlier index is 1.
  a[0] = -a[0];  // one outlier
  std::vector<int> inliers;
  cv::Mat rvec;
  EXPECT_EQ(RotationOnlyRansic(a, b, inliers, rvec, 8e-4, 2100, 0, kSeed), 39);
  EXPECT_EQ(inliers.size(), 39u);
  EXPECT_EQ(inliers.front(), 1);
  ASSERT_EQ(rvec.type(), CV_32F);
  ASSERT_EQ(rvec.total(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(rvec.at<float>(i), truth[i], 1e-5);
}

TEST(RotationOnlyRansic, TooFewPairsOrNoConsensusLeaveTheRotationVectorAlone) {
  std::mt19937 rng(4);
  // Equal sets would fit the identity perfectly, so the 0 below comes from having just 8 pairs.
  // That return leaves inliers as it was, while the no-consensus return further down empties it.
  std::vector<cv::Point3f> a = RandomRays(8, rng), b = a;
  std::vector<int> inliers = {42};
  cv::Mat rvec = (cv::Mat_<float>(3, 1) << 7, 8, 9);
  EXPECT_EQ(RotationOnlyRansic(a, b, inliers, rvec, 8e-4, 2100, 0, kSeed), 0);
  EXPECT_EQ(inliers, std::vector<int>({42}));
  EXPECT_EQ(rvec.at<float>(0), 7);

  a = RandomRays(20, rng);
  b = RandomRays(20, rng);
  // No pair can be within a negative threshold: no model.
  EXPECT_EQ(RotationOnlyRansic(a, b, inliers, rvec, -1.0, 50, 0, kSeed), 0);
  EXPECT_TRUE(inliers.empty());
  EXPECT_EQ(rvec.at<float>(0), 7);
  EXPECT_EQ(rvec.at<float>(2), 9);
}

}  // namespace
