#include "multilens_stitcher/AutoCalib/rotation_only_ransac.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

using vlm::RayList;

Eigen::Vector3d RandomUnitRay(std::mt19937& rng) {
  std::normal_distribution<double> g;
  return Eigen::Vector3d(g(rng), g(rng), g(rng)).normalized();
}

// rays2 in the second frame, rays1 = truth * rays2; the first `outliers` pairs are broken.
void MakePairs(const Eigen::Matrix3d& truth, int count, int outliers, RayList* rays1,
               RayList* rays2) {
  std::mt19937 rng(7);
  for (int k = 0; k < count; ++k) {
    const Eigen::Vector3d b = RandomUnitRay(rng);
    rays2->push_back(b);
    rays1->push_back(k < outliers ? RandomUnitRay(rng) : Eigen::Vector3d(truth * b));
  }
}

// Every run draws from a fixed seed, so the tests repeat exactly.
constexpr uint32_t kSeed = 20240611;

const Eigen::Matrix3d kTruth =
    Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();

TEST(RotationOnlyRansac, RecoversTheRotationAndItsInliersWithBothSolvers) {
  struct Case {
    int count, outliers, solver;
  } cases[] = {{40, 0, 0}, {40, 0, 1}, {60, 15, 0}, {9, 0, 0}, {30, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " pairs, " << c.outliers << " outliers, solver "
                                    << c.solver);
    RayList a, b;
    MakePairs(kTruth, c.count, c.outliers, &a, &b);
    Eigen::Matrix3d r = Eigen::Matrix3d::Zero();
    std::vector<int> inliers = {99};
    ASSERT_TRUE(vlm::RotationOnlyRansac(a, b, r, inliers, 8e-4, 2100, c.solver, kSeed));
    std::vector<int> expected;
    for (int k = c.outliers; k < c.count; ++k) expected.push_back(k);
    // A random outlier may fall within the threshold by chance; with these seeds none does.
    EXPECT_EQ(inliers, expected);
    // Both solvers are exact on pure rotations.
    EXPECT_TRUE(r.isApprox(kTruth, 1e-9)) << r;
  }
}

TEST(RotationOnlyRansac, NoInlierOrTooFewPairsLeavesTheRotationAlone) {
  RayList a, b;
  MakePairs(kTruth, 12, 0, &a, &b);
  const Eigen::Matrix3d unset = Eigen::Matrix3d::Constant(5);
  for (int limit : {-1, 0, 3}) {
    Eigen::Matrix3d r = unset;
    std::vector<int> inliers = {1, 2};
    // No error is below a negative threshold.
    EXPECT_FALSE(vlm::RotationOnlyRansac(a, b, r, inliers, -1.0, limit, 0, kSeed));
    EXPECT_EQ(r, unset);
    EXPECT_TRUE(inliers.empty());
  }
  RayList one = {a[0]};
  Eigen::Matrix3d r = unset;
  std::vector<int> inliers;
  EXPECT_FALSE(vlm::RotationOnlyRansac(one, one, r, inliers, 1.0, 10, 0, kSeed));
  EXPECT_EQ(r, unset);
}

TEST(RotationOnlyRansac, NanRaysAreNeverInliers) {
  RayList a, b;
  MakePairs(kTruth, 30, 0, &a, &b);
  a[3] = Eigen::Vector3d::Constant(std::nan(""));
  Eigen::Matrix3d r;
  std::vector<int> inliers;
  ASSERT_TRUE(vlm::RotationOnlyRansac(a, b, r, inliers, 8e-4, 2100, 0, kSeed));
  EXPECT_EQ(inliers.size(), 29u);
  EXPECT_EQ(std::count(inliers.begin(), inliers.end(), 3), 0);
}

TEST(RotationOnlyRansac, TheSeedDecidesTheDraws) {
  // Mostly outliers and a single hypothesis per pass: whether a model is found, and which, is
  // whatever the first draws picked, so the outcome shows which draws were made.
  RayList a, b;
  MakePairs(kTruth, 60, 45, &a, &b);
  struct Outcome {
    bool found;
    std::vector<int> inliers;
    bool operator<(const Outcome& o) const {
      return found != o.found ? found < o.found : inliers < o.inliers;
    }
    bool operator==(const Outcome& o) const { return found == o.found && inliers == o.inliers; }
  };
  std::vector<Outcome> perSeed;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Eigen::Matrix3d first = Eigen::Matrix3d::Identity(), again = Eigen::Matrix3d::Identity();
    Outcome one, two;
    one.found = vlm::RotationOnlyRansac(a, b, first, one.inliers, 8e-4, 1, 0, seed);
    two.found = vlm::RotationOnlyRansac(a, b, again, two.inliers, 8e-4, 1, 0, seed);
    EXPECT_TRUE(one == two);
    EXPECT_EQ(first, again);
    perSeed.push_back(one);
  }
  std::sort(perSeed.begin(), perSeed.end());
  EXPECT_GT(std::unique(perSeed.begin(), perSeed.end()) - perSeed.begin(), 1)
      << "every seed drew the same pairs";
}

TEST(Arun, ReturnsAProperRotationWhereVUtWouldReflect) {
  // H = diag(1, 1, -1): V U^T is a reflection.
  const Eigen::Matrix3d h = Eigen::Vector3d(1, 2, -3).asDiagonal();
  const Eigen::Matrix3d r = vlm::arun(h);
  EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
  EXPECT_TRUE((r.transpose() * r).isIdentity(1e-12));
  // The best proper rotation gives up the smallest singular value: 3 + 2 - 1.
  EXPECT_NEAR((r * h).trace(), 4.0, 1e-9);
}

TEST(TwoPointSolvers, CentroidsAreThePairSumsOverThree) {
  RayList a = {{1, 0, 0}, {0, 1, 0}}, b = {{0, 1, 0}, {-1, 0, 0}};
  const Eigen::Vector3d ma = (a[0] + a[1]) / 3, mb = (b[0] + b[1]) / 3;
  const Eigen::Matrix3d h =
      (b[0] - mb) * (a[0] - ma).transpose() + (b[1] - mb) * (a[1] - ma).transpose();
  EXPECT_TRUE(vlm::twopt_rotationOnly(a, b, 0, 1).isApprox(vlm::arun(h), 1e-12));
  // R b = a is a turn of -90 degrees about z.
  const Eigen::Matrix3d expected =
      Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  EXPECT_TRUE(vlm::twopt_centredRotationOnly(a, b, 0, 1).isApprox(expected, 1e-12));
}

}  // namespace
