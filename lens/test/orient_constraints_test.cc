/*
 * Checks the functions that hold an orientation near a reference so that the view stays within the
 * lens image. The turns are built from a known axis and angle, so an unchanged result equals the
 * input and a limited one equals the same axis turned by the permitted angle.
 */
#include "lens/orient_constraints.h"

#include <gtest/gtest.h>

#include "boundary_fixtures.h"

namespace {

using lens_test::PanAxis;
using lens_test::Turn;

// Compares coefficients, so q and -q count as different although they rotate alike. A small angle
// d between two rotations shows up as about d / 2, so 1e-9 allows some 2e-9 radians.
bool Same(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double tol = 1e-12) {
  return (a.coeffs() - b.coeffs()).norm() < tol;
}

TEST(OrientConstraints, NoTurnKeepsTheOrientationInEveryFunction) {
  auto b = lens_test::StereoBoundary(60);
  const Eigen::Quaterniond ref = Turn(Eigen::Vector3d(1, 2, 3), 0.7);
  Eigen::Quaterniond negated = ref;
  negated.coeffs() = -ref.coeffs();  // the same rotation
  // For the negated input the relative quaternion has w = -1, and 2 * acos(-1) is a full turn, not
  // zero; the input must still come back with its own sign.
  for (const Eigen::Quaterniond& orient : {ref, negated}) {
    EXPECT_TRUE(Same(vlm::boundryConstrainOrient(orient, ref, b, 0.1), orient));
    EXPECT_TRUE(Same(vlm::boundryConstrainOrientPano(orient, ref, b, 0.1, 0.5), orient));
    EXPECT_TRUE(Same(vlm::boundryConstrainOrient2(orient, ref, b, 0.1, 0.5), orient));
  }
}

TEST(OrientConstraints, AFixedAngle) {
  const Eigen::Vector3d axis = Eigen::Vector3d(0.3, -0.4, 0.5).normalized();
  const Eigen::Quaterniond ref = Turn(Eigen::Vector3d(0, 1, 0), 0.3);
  EXPECT_TRUE(Same(vlm::boundryConstrainOrient(ref * Turn(axis, 0.2), ref, nullptr, 0.2),
                   ref * Turn(axis, 0.2)));
  // Twice the angle: halfway along the same axis.
  EXPECT_TRUE(Same(vlm::boundryConstrainOrient(ref * Turn(axis, 0.4), ref, nullptr, 0.2),
                   ref * Turn(axis, 0.2), 1e-9));
}

TEST(OrientConstraints, TheBoundaryThresholdAlongTheTurnsAxis) {
  auto b = lens_test::StereoBoundary(60);
  const Eigen::Vector3d axis = PanAxis(*b);
  const Eigen::Quaterniond ref = Eigen::Quaterniond::Identity();
  // t has to lie below 1.3 for the cut to show, and 1.3 lies below the upper bound 1.4, so the
  // boundary and not that bound does the cutting.
  const double t = b->CalcAnisotropicRotateThreshold(axis, 0.1, 1.4);
  // Beyond the threshold: cut to it, and inside the image.
  const Eigen::Quaterniond cut = vlm::boundryConstrainOrientPano(Turn(axis, 1.3), ref, b, 0.1, 1.4);
  EXPECT_TRUE(Same(cut, Turn(axis, t), 1e-9));
  EXPECT_FALSE(b->checkIfOutOfBoundry(cut));
  // Below it: unchanged.
  EXPECT_TRUE(Same(vlm::boundryConstrainOrientPano(Turn(axis, t / 2), ref, b, 0.1, 1.4),
                   Turn(axis, t / 2)));
  // lower >= upper: the turn is limited to upper.
  EXPECT_TRUE(
      Same(vlm::boundryConstrainOrientPano(Turn(axis, 1.3), ref, b, 0.5, 0.3), Turn(axis, 0.3),
           1e-9));
  // The second form leaves a turn alone while it stays inside and below upper ...
  EXPECT_TRUE(Same(vlm::boundryConstrainOrient2(Turn(axis, 0.3), ref, b, 0.1, 1.4),
                   Turn(axis, 0.3)));
  // ... and limits it otherwise.
  EXPECT_TRUE(Same(vlm::boundryConstrainOrient2(Turn(axis, 1.3), ref, b, 0.1, 1.4), cut, 1e-9));
  // The same 0.3 turn was left alone under an upper bound of 1.4; with 0.2 it counts as too far
  // although the view is still inside.
  EXPECT_TRUE(Same(vlm::boundryConstrainOrient2(Turn(axis, 0.3), ref, b, 0.1, 0.2),
                   vlm::boundryConstrainOrientPano(Turn(axis, 0.3), ref, b, 0.1, 0.2)));
}

TEST(OrientConstraints, HorizonRectification) {
  auto b = lens_test::StereoBoundary(60);
  const Eigen::Quaterniond level = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond target = Turn(PanAxis(*b), 1.3);
  EXPECT_TRUE(Same(vlm::boundryConstrainOrientWithHorizonRectification(level, level, target,
                                                                          nullptr),
                   target));
  // With a boundary the result equals that boundary's own refinement with the limits 0 and pi / 4;
  // without one the target comes back as given.
  EXPECT_TRUE(Same(
      vlm::boundryConstrainOrientWithHorizonRectification(level, level, target, b),
      b->RefineQuaternionWithHorizonRectification(level, level, target, 0, 0.7853981633974483)));
}

}  // namespace
