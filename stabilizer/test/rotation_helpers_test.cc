#include "stabilizer/rotation_helpers.h"

#include <gtest/gtest.h>

#include <Eigen/LU>

namespace {

void ExpectProperRotation(const Eigen::Matrix3d& m) {
  EXPECT_TRUE((m.transpose() * m).isIdentity(1e-12)) << m;
  EXPECT_NEAR(m.determinant(), 1.0, 1e-12);
}

TEST(LookAt, FirstColumnLooksAgainstTheDirectionAndRollFollowsUp) {
  const Eigen::Vector3d up(0, 0, 1);
  struct Case {
    Eigen::Vector3d dir;
  } cases[] = {{{1, 0, 0}}, {{0, 3, 0}}, {{1, 2, 3}}, {{-0.2, 0.1, -0.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.transpose());
    const Eigen::Matrix3d m = vlm::lookAt(c.dir, Eigen::Vector3d(5, 5, 5), up);
    ExpectProperRotation(m);
    EXPECT_TRUE(m.col(0).isApprox(-c.dir.normalized(), 1e-12));
    EXPECT_NEAR(m.col(1).dot(up), 0.0, 1e-12);  // the second axis stays level
  }
  // Looking along -x with z up is the unturned frame.
  const Eigen::Matrix3d m = vlm::lookAt({-1, 0, 0}, {0, 0, 0}, up);
  Eigen::Matrix3d expected;
  expected << 1, 0, 0, 0, 1, 0, 0, 0, 1;
  EXPECT_TRUE(m.isApprox(expected, 1e-12)) << m;
}

TEST(LookAt, UpParallelToTheDirectionStillGivesARotation) {
  for (const Eigen::Vector3d& dir : {Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, -2)}) {
    const Eigen::Matrix3d m = vlm::lookAt(dir, {0, 0, 0}, {0, 0, 1});
    ExpectProperRotation(m);
    EXPECT_TRUE(m.col(0).isApprox(-dir.normalized(), 1e-12));
  }
}

}  // namespace
