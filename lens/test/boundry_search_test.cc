// The boundary tests and threshold searches, on the one-lens fixture (a 190-degree equidistant
// lens, circle radius 480 in a 1000 x 1000 image).
#include <gtest/gtest.h>

#include <cmath>

#include "boundary_fixtures.h"
#include "lens/project_boundry.h"

namespace {

using lens_test::PanAxis;
using lens_test::Radians;
using lens_test::Turn;
using lens_test::ViewAxis;
using vlm::ProjectBoundry;

const Eigen::Quaterniond kIdentity = Eigen::Quaterniond::Identity();
const vlm::OrientationFunction kStill = [](double) { return Eigen::Quaterniond::Identity(); };

TEST(BoundaryTests, WithoutALensEverythingIsOut) {
  for (auto type : {ProjectBoundry::kStereographic, ProjectBoundry::kPerspective}) {
    auto b = ProjectBoundry::create(type);
    EXPECT_TRUE(b->checkIfOutOfBoundry(kIdentity));
    EXPECT_TRUE(b->checkIfOutOfBoundry(kIdentity, kIdentity, 0, 0.03, vlm::kSweepVertical, kStill));
    EXPECT_TRUE(b->checkIfOutOfBoundry(0, 0.03, vlm::kSweepVertical, kStill, kStill));
    EXPECT_EQ(b->GetProjectAreaOffBoundry(kIdentity), Eigen::Vector2d::Zero());
    EXPECT_EQ(b->GetSourceResolution(), Eigen::Vector2d::Zero());
    Eigen::Vector2d out(7, 7);
    EXPECT_FALSE(b->BackMapPoint(Eigen::Vector2d(1, 1), out, kIdentity));
    EXPECT_FALSE(b->RSBackMapPoint(Eigen::Vector2d(1, 1), 0, 0, vlm::kSweepVertical, out,
                                   kIdentity, kIdentity, kStill));
    EXPECT_EQ(out, Eigen::Vector2d(7, 7));
    EXPECT_FALSE(b->MapPoint(Eigen::Vector2d(1, 1), out, kIdentity));
  }
}

TEST(BoundaryTests, ANarrowViewIsInsideUntilItTurnsTowardsTheEdge) {
  for (bool stereo : {true, false}) {
    SCOPED_TRACE(stereo ? "stereographic" : "perspective");
    std::shared_ptr<ProjectBoundry> b;
    if (stereo) {
      b = lens_test::StereoBoundary(60);
    } else {
      b = lens_test::PerspectiveBoundary(60);
    }
    EXPECT_FALSE(b->checkIfOutOfBoundry(kIdentity));
    EXPECT_FALSE(b->checkIfOutOfBoundry(Turn(ViewAxis(*b), 2.0)));  // spinning in place
    EXPECT_FALSE(b->checkIfOutOfBoundry(Turn(PanAxis(*b), Radians(40))));
    EXPECT_TRUE(b->checkIfOutOfBoundry(Turn(PanAxis(*b), Radians(80))));
    EXPECT_TRUE(b->checkIfOutOfBoundry(Turn(PanAxis(*b), M_PI)));  // looking backwards

    const Eigen::Vector2d m = b->GetProjectAreaOffBoundry(kIdentity);
    EXPECT_GT(m.minCoeff(), 0);
    EXPECT_LE(m.maxCoeff(), 500);
    EXPECT_LT(b->GetProjectAreaOffBoundry(Turn(PanAxis(*b), Radians(80))).minCoeff(), 0);
    EXPECT_EQ(b->maxResidentBoundry, m);
    EXPECT_NEAR(b->residentStep, 1e-4 * m.maxCoeff(), 1e-15);
  }
}

TEST(BoundaryTests, MarginsAreZeroWhenASampleCannotBeBackMapped) {
  auto b = lens_test::StereoBoundary(200);
  // A lens that keeps its own 95-degree limit cannot map the border of a 200-degree view.
  Eigen::VectorXd p(12);
  p << 499.5, 499.5, 1, 0, 0, 0, 0, 1000, 1000, 289.5, 289.5, 0;
  b->lens = vlm::GeometryWrapperBase::create(p, 0);
  b->UpdateMaxResidentBoundry();
  EXPECT_EQ(b->maxResidentBoundry, Eigen::Vector2d::Zero());
  EXPECT_EQ(b->residentStep, 0);
}

TEST(BoundaryTests, ASampleTheSecondCircleAcceptsCountsAsInside) {
  lens_test::LensText a, second;
  a.cx = 800;
  second.cx = 1200;
  second.yaw = 180;
  auto both = lens_test::StereoBoundary(20, 1, 200, 200, lens_test::TwoLensOffset(a, second));
  ASSERT_EQ(both->cameraKind, 4);
  auto firstOnly = std::make_shared<vlm::StereoscopicProjectBoundry>(both);
  firstOnly->lens1.reset();
  // Some orientation looks into the second circle only.
  int found = 0;
  for (double angle = 0; angle < 2 * M_PI; angle += Radians(5)) {
    for (const Eigen::Vector3d& axis :
         {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, 0, 1)}) {
      const Eigen::Quaterniond q = Turn(axis, angle);
      if (firstOnly->checkIfOutOfBoundry(q) && !both->checkIfOutOfBoundry(q)) ++found;
      // The second circle only ever adds views.
      if (!firstOnly->checkIfOutOfBoundry(q)) {
        EXPECT_FALSE(both->checkIfOutOfBoundry(q));
      }
    }
  }
  EXPECT_GT(found, 0);
}

TEST(BoundaryTests, RollingShutterWithoutReadoutTimeIsTheStillBackMap) {
  auto b = lens_test::StereoBoundary(90);
  const vlm::OrientationFunction moving = [&](double t) {
    return Turn(PanAxis(*b), 0.5 * t);
  };
  const Eigen::Quaterniond qStart = Turn(PanAxis(*b), 0.1), qView = Turn(ViewAxis(*b), 0.3);
  for (const Eigen::Vector2d& p :
       {Eigen::Vector2d(0, 0), Eigen::Vector2d(300, 200), Eigen::Vector2d(639, 479)}) {
    Eigen::Vector2d rs, still;
    const bool ok = b->RSBackMapPoint(p, 0.4, 0, vlm::kSweepVertical, rs, qStart, qView, moving);
    ASSERT_TRUE(b->BackMapPoint(p, still, moving(0.4) * qView));
    EXPECT_TRUE(ok);
    EXPECT_EQ(rs, still);
  }
  // A readout sweep over the rows: rows below the middle are read later.
  Eigen::Vector2d top, topStill;
  b->RSBackMapPoint(Eigen::Vector2d(320, 0), 0.4, 1e-3, vlm::kSweepVertical, top, qStart, qView,
                    moving);
  Eigen::Vector2d first;
  b->BackMapPoint(Eigen::Vector2d(320, 0), first, qStart);
  b->BackMapPoint(Eigen::Vector2d(320, 0), topStill, moving(0.4 + 1e-3 * (first.y() - 500)) * qView);
  EXPECT_EQ(top, topStill);

  // With a still camera and no readout time the shutter forms agree with the plain test.
  for (double angle : {0.0, 0.3, 1.5, 2.5}) {
    const Eigen::Quaterniond q = Turn(PanAxis(*b), angle);
    EXPECT_EQ(b->checkIfOutOfBoundry(kIdentity, q, 0, 0, vlm::kSweepVertical, kStill),
              b->checkIfOutOfBoundry(q))
        << angle;
    EXPECT_EQ(b->GetProjectAreaOffBoundry(q, q, 0, 0, vlm::kSweepHorizontal, kStill),
              b->GetProjectAreaOffBoundry(q));
  }
}

TEST(BoundaryTests, TheTimeFormToleratesFivePixels) {
  auto b = lens_test::StereoBoundary(60);
  const Eigen::Vector3d axis = PanAxis(*b);
  // Turn until the strict inset test fails; a few pixels further the tolerant form still
  // accepts it.
  double angle = 0;
  const auto strict = [&](double a) {
    return b->checkIfOutOfBoundry(kIdentity, Turn(axis, a), 0, 0, vlm::kSweepVertical, kStill);
  };
  while (!strict(angle) && angle < M_PI) angle += 1e-4;
  ASSERT_LT(angle, M_PI);
  const vlm::OrientationFunction view = [&](double) { return Turn(axis, angle); };
  EXPECT_FALSE(b->checkIfOutOfBoundry(0, 0, vlm::kSweepVertical, kStill, view));
  const vlm::OrientationFunction far = [&](double) { return Turn(axis, angle + 0.1); };
  EXPECT_TRUE(b->checkIfOutOfBoundry(0, 0, vlm::kSweepVertical, kStill, far));
}

TEST(BoundaryTests, BackMappedBorderTrace) {
  auto b = lens_test::StereoBoundary(90);
  const vlm::OrientationFunction view = [](double) { return Eigen::Quaterniond::Identity(); };
  std::vector<Eigen::Vector2d> border;
  b->CalculateBackMapBoundry(12, border, 0, 0.03, vlm::kSweepVertical, kStill, view);
  ASSERT_EQ(border.size(), 48u);
  Eigen::Vector2d corner;
  ASSERT_TRUE(b->BackMapPoint(Eigen::Vector2d(0, 0), corner, kIdentity));
  EXPECT_EQ(border[0], corner);
  EXPECT_EQ(border[12], corner);  // the top edge starts at the same corner
  Eigen::Vector2d last;
  ASSERT_TRUE(b->BackMapPoint(Eigen::Vector2d(639, 479), last, kIdentity));
  EXPECT_NEAR((border[47] - last).norm(), 0, 1e-9);
  b->CalculateBackMapBoundry(1, border, 0, 0.03, vlm::kSweepVertical, kStill, view);
  EXPECT_TRUE(border.empty());
}

TEST(ThresholdSearch, AnisotropicRotateThreshold) {
  auto b = lens_test::StereoBoundary(60);
  EXPECT_EQ(b->CalcAnisotropicRotateThreshold(PanAxis(*b), 0.5, 0.5), 0.5);
  EXPECT_EQ(b->CalcAnisotropicRotateThreshold(PanAxis(*b), 0.7, 0.2), 0.2);
  // Spinning never leaves the image: the upper end.
  EXPECT_EQ(b->CalcAnisotropicRotateThreshold(ViewAxis(*b), 0, 3.0), 3.0);
  // Already out at the lower end.
  EXPECT_EQ(b->CalcAnisotropicRotateThreshold(PanAxis(*b), 1.5, 2.0), 1.5);
  const double t = b->CalcAnisotropicRotateThreshold(PanAxis(*b), 0, M_PI / 2);
  EXPECT_GT(t, 0.3);
  EXPECT_LT(t, M_PI / 2);
  EXPECT_FALSE(b->checkIfOutOfBoundry(Turn(PanAxis(*b), t)));
  EXPECT_TRUE(b->checkIfOutOfBoundry(Turn(PanAxis(*b), t + (M_PI / 2) / 256 + 1e-9)));
  // Inside at both ends, out in between: the walk down from the top finds the gap.
  const double gap = b->CalcAnisotropicRotateThreshold(PanAxis(*b), 0, 2 * M_PI);
  EXPECT_NEAR(gap, t, 0.025);  // both bisections' last brackets
}

TEST(ThresholdSearch, ThresholdsShrinkAsTheViewWidens) {
  double previous = M_PI;
  for (double fov : {30.0, 50.0, 70.0, 90.0, 110.0}) {
    auto b = lens_test::StereoBoundary(fov);
    const double t = b->CalcAnisotropicRotateThreshold(PanAxis(*b), 0, M_PI / 2);
    EXPECT_LE(t, previous) << fov;
    previous = t;
  }
}

TEST(ThresholdSearch, HorizonRectification) {
  auto b = lens_test::StereoBoundary(60);
  const Eigen::Quaterniond level = Turn(ViewAxis(*b), 0.2);
  EXPECT_EQ(b->RefineQuaternionWithHorizonRectification(level, kIdentity, level, 0, 0.78)
                .coeffs(),
            level.coeffs());
  // A target the view can reach is kept.
  const Eigen::Quaterniond nearby = level * Turn(PanAxis(*b), 0.1);
  EXPECT_EQ(b->RefineQuaternionWithHorizonRectification(level, kIdentity, nearby, 0, 0.78)
                .coeffs(),
            nearby.coeffs());
  // One too far is pulled back along the same axis to an orientation that stays inside.
  const Eigen::Quaterniond farAway = Turn(PanAxis(*b), 1.3);
  const Eigen::Quaterniond refined =
      b->RefineQuaternionWithHorizonRectification(kIdentity, kIdentity, farAway, 0, 1.5);
  const Eigen::AngleAxisd turn(refined);
  EXPECT_NEAR(std::fabs(turn.axis().dot(PanAxis(*b))), 1, 1e-9);
  EXPECT_LT(turn.angle(), 1.3);
  EXPECT_FALSE(b->checkIfOutOfBoundry(refined));
}

TEST(ThresholdSearch, GravityCalibration) {
  // Turning about the mounting axis: a narrow view stays inside, a wide one does not.
  EXPECT_TRUE(lens_test::StereoBoundary(40)->if360GravityCalibAvailable());
  EXPECT_FALSE(lens_test::StereoBoundary(170)->if360GravityCalibAvailable());
}

}  // namespace
