// The perspective and stereographic output views.
#include <gtest/gtest.h>

#include <cmath>

#include "boundary_fixtures.h"

namespace {

using lens_test::PanAxis;
using lens_test::Radians;
using lens_test::Turn;
using vlm::PerspectiveProjectBoundry;
using vlm::StereoscopicProjectBoundry;

const Eigen::Quaterniond kIdentity = Eigen::Quaterniond::Identity();

TEST(PerspectiveView, FocalLengthsAndProjections) {
  auto b = lens_test::PerspectiveBoundary(90, 1920, 1080);
  EXPECT_EQ(b->center, Eigen::Vector2d(959.5, 539.5));
  // Half of 90 degrees has tangent 1, so the focal length is the centre coordinate 959.5 itself.
  // The vertical one is equal, which makes the vertical field of view 2 * atan(539.5 / 959.5),
  // about 58.7 degrees.
  EXPECT_NEAR(b->focal.x(), 959.5, 1e-9);
  EXPECT_NEAR(b->focal.y(), 959.5, 1e-9);
  EXPECT_EQ(b->invFocal, b->focal.cwiseInverse());
  EXPECT_EQ(b->GetDestinateResolution(), Eigen::Vector2d(1920, 1080));
  EXPECT_NEAR(b->GetDestinateFov().x(), 90, 1e-9);
  EXPECT_NEAR(b->GetDestinateFov().y(), 2 * std::atan(539.5 / 959.5) * 180 / M_PI, 1e-9);
  EXPECT_GT(b->GetDestinateDiagFov(), Radians(90));
  EXPECT_EQ(b->DestUnproject(b->center), Eigen::Vector3d(0, 0, 1));
  // A ray pointing backwards, or of zero length, has no image; it gets the centre, so the result
  // alone does not tell it from a ray straight ahead.
  EXPECT_EQ(b->DestProject(Eigen::Vector3d(0.3, 0.2, -1)), b->center);
  EXPECT_EQ(b->DestProject(Eigen::Vector3d::Zero()), b->center);
  const Eigen::Vector2d p(100, 900);
  EXPECT_NEAR((b->DestProject(3 * b->DestUnproject(p)) - p).norm(), 0, 1e-9);
  EXPECT_EQ(b->getMaxAvailableFovOf360GravityCalib(), 0);
  EXPECT_EQ(b->GetMaxValidDstFov(), 175.0);
}

// BackMapPoint goes from an output pixel to the lens image and MapPoint the other way; both need
// the same rotation for the round trip to close.
TEST(PerspectiveView, MapPointUndoesBackMapPoint) {
  auto b = lens_test::PerspectiveBoundary(80);
  const Eigen::Quaterniond q = Turn(PanAxis(*b), 0.3) * Turn(Eigen::Vector3d(1, 2, 3), 0.2);
  for (const Eigen::Vector2d& p :
       {Eigen::Vector2d(0, 0), Eigen::Vector2d(319.5, 239.5), Eigen::Vector2d(600, 30)}) {
    Eigen::Vector2d src, back;
    ASSERT_TRUE(b->BackMapPoint(p, src, q));
    ASSERT_TRUE(b->MapPoint(src, back, q));
    EXPECT_NEAR((back - p).norm(), 0, 1e-6) << p.transpose();
  }
}

TEST(PerspectiveView, WidestFieldOfViewSearch) {
  auto b = lens_test::PerspectiveBoundary(60);
  // Already out at the smallest: the smallest, with its focal lengths set.
  const Eigen::Quaterniond far = Turn(PanAxis(*b), 1.6);
  // The lower bound comes back even though the view is out of the image there, so a result equal
  // to it is no proof of a fit. The search also overwrites the focal lengths, which is why each
  // field-of-view check follows its own search.
  EXPECT_EQ(b->GetMaxHFovWithBoundry(far, Radians(20), Radians(100)), Radians(20));
  EXPECT_NEAR(b->GetDestinateFov().x(), 20, 1e-9);
  // Inside at the largest: the largest.
  EXPECT_EQ(b->GetMaxHFovWithBoundry(kIdentity, Radians(10), Radians(30)), Radians(30));
  EXPECT_NEAR(b->GetDestinateFov().x(), 30, 1e-9);
  // In between: monotone in the turn.
  double previous = M_PI;
  for (double turn : {0.0, 0.2, 0.4, 0.6}) {
    const double fov =
        b->GetMaxHFovWithBoundry(Turn(PanAxis(*b), turn), Radians(10), Radians(170));
    EXPECT_LE(fov, previous) << turn;
    EXPECT_GT(fov, Radians(10));
    EXPECT_NEAR(fov, Radians(b->GetDestinateFov().x()), 1e-12);
    previous = fov;
  }
}

TEST(PerspectiveView, NeedsItsLensAndParameters) {
  PerspectiveProjectBoundry b;
  Eigen::VectorXd p(3);
  // The three values are complete, so this refusal comes from the lack of a lens; the next call
  // passes only two.
  p << Radians(60), 640, 480;
  EXPECT_FALSE(b.setDestParameters(p));
  EXPECT_FALSE(b.setDestParameters(Eigen::VectorXd::Zero(2)));
}

TEST(StereographicView, FocalLengthsAndProjections) {
  auto b = lens_test::StereoBoundary(180, 1, 1920.7, 1080);
  // Untruncated, 1920.7 would put the centre at 959.85.
  EXPECT_EQ(b->center, Eigen::Vector2d(959.5, 539.5));  // the width is truncated
  // A ray at angle a from the axis lands at fx * sin(a) / (d + cos(a)) from the centre; with a =
  // 90 degrees and d = 1 the fraction is 1.
  EXPECT_NEAR(b->fx, 959.5, 1e-9);                      // d = 1, field of view pi: cx
  EXPECT_NEAR(b->GetDestinateFov().x(), 180, 1e-9);
  EXPECT_EQ(b->invFx, 1 / b->fx);
  EXPECT_EQ(b->invFy, 1 / b->fy);
  EXPECT_NEAR((b->DestUnproject(b->center) - Eigen::Vector3d(0, 0, 1)).norm(), 0, 1e-15);
  // With d = 1 the divisor d + cos(a) is 1 - 1 = 0 for the backward ray, so it is given the
  // centre.
  EXPECT_EQ(b->DestProject(Eigen::Vector3d(0, 0, -1)), b->center);
  for (const Eigen::Vector2d& p : {Eigen::Vector2d(0, 0), Eigen::Vector2d(1900, 40)}) {
    const Eigen::Vector3d r = b->DestUnproject(p);
    EXPECT_NEAR(r.norm(), 1, 1e-12);
    // The ray's length has to be divided out before d is added to its z, or the doubled ray would
    // land elsewhere.
    EXPECT_NEAR((b->DestProject(2 * r) - p).norm(), 0, 1e-9);
  }
  EXPECT_EQ(b->GetMaxValidDstFov(), 355);
  EXPECT_EQ(lens_test::StereoBoundary(90, 0)->GetMaxValidDstFov(), 175);
  EXPECT_EQ(lens_test::StereoBoundary(90, 2.5)->GetMaxValidDstFov(), 355);
}

// With d = 0 the fraction sin(a) / (d + cos(a)) becomes tan(a), the perspective projection, so
// both classes must agree.
TEST(StereographicView, RectilinearCaseEqualsThePerspectiveView) {
  auto stereo = lens_test::StereoBoundary(75, 0, 800, 600);
  auto flat = lens_test::PerspectiveBoundary(75, 800, 600);
  EXPECT_NEAR(stereo->fx, flat->focal.x(), 1e-9);
  EXPECT_NEAR(stereo->fy, flat->focal.y(), 1e-9);
  const Eigen::Quaterniond q = Turn(Eigen::Vector3d(0.3, -1, 0.2), 0.4);
  for (const Eigen::Vector2d& p : {Eigen::Vector2d(0, 0), Eigen::Vector2d(400, 10),
                                   Eigen::Vector2d(799, 599)}) {
    Eigen::Vector2d a, b;
    ASSERT_EQ(stereo->BackMapPoint(p, a, q), flat->BackMapPoint(p, b, q));
    EXPECT_NEAR((a - b).norm(), 0, 1e-6);
  }
}

TEST(StereographicView, MapPointUndoesBackMapPoint) {
  auto b = lens_test::StereoBoundary(120);
  const Eigen::Quaterniond q = Turn(PanAxis(*b), -0.2);
  for (const Eigen::Vector2d& p : {Eigen::Vector2d(10, 10), Eigen::Vector2d(500, 300)}) {
    Eigen::Vector2d src, back;
    ASSERT_TRUE(b->BackMapPoint(p, src, q));
    ASSERT_TRUE(b->MapPoint(src, back, q));
    EXPECT_NEAR((back - p).norm(), 0, 1e-6);
  }
}

TEST(StereographicView, ArchiveKeepsTheProjection) {
  auto b = lens_test::StereoBoundary(130, 0.7, 1280, 720);
  vlm::mem_ostream<> out;
  EXPECT_TRUE(b->achive(out));
  StereoscopicProjectBoundry fresh;
  vlm::mem_istream<> in(out.data());
  EXPECT_TRUE(fresh.load(in));
  EXPECT_EQ(fresh.d, 0.7);
  EXPECT_EQ(fresh.fx, b->fx);
  EXPECT_EQ(fresh.invFx, b->invFx);
  EXPECT_EQ(fresh.fy, b->fy);
  EXPECT_EQ(fresh.invFy, b->invFy);
  EXPECT_EQ(fresh.center, b->center);
  // Without its own header, the rest is read as well.
  StereoscopicProjectBoundry again;
  vlm::mem_istream<> skip(out.data());
  std::string header;
  int32_t length = 0;
  skip.readValue4(&length);
  skip.readString(header, static_cast<unsigned>(length));
  // The stream now stands behind the class name, at the base class's own header, which is where
  // loadIgnoreHeader has to start.
  EXPECT_TRUE(again.loadIgnoreHeader(skip));
  EXPECT_EQ(again.fx, b->fx);
}

TEST(StereographicView, RotateThresholds) {
  auto b = lens_test::StereoBoundary(60);
  EXPECT_TRUE(b->UpdateRotateThreshold());
  EXPECT_EQ(b->maxRotateThreshold, M_PI / 4);
  EXPECT_GT(b->minRotateThreshold, 0);
  EXPECT_LT(b->minRotateThreshold, M_PI / 2);
  // The 5 percent margin is applied on reading here; the stored field stays unshrunk.
  EXPECT_NEAR(b->getMinimalRotateThreshold(), 0.95 * b->minRotateThreshold, 1e-15);
  // A wider view may turn less.
  auto wide = lens_test::StereoBoundary(120);
  EXPECT_LT(wide->minRotateThreshold, b->minRotateThreshold);

  // Two circles on one sensor.
  lens_test::LensText a, second;
  a.cx = 800;
  second.cx = 1200;
  auto twoCircles = lens_test::StereoBoundary(60, 1, 640, 480, lens_test::TwoLensOffset(a, second));
  EXPECT_EQ(twoCircles->minRotateThreshold, 1e-6);
  EXPECT_EQ(twoCircles->maxRotateThreshold, M_PI / 4);
}

TEST(StereographicView, TwoLensesThatAreNotAPairShrinkTheThresholdOnce) {
  lens_test::LensText front, back;
  back.cx = 1499.5;
  back.pitch = 180;
  auto b = lens_test::StereoBoundary(60, 1, 640, 480, lens_test::TwoLensOffset(front, back));
  ASSERT_EQ(b->cameraKind, 2);
  const double base = 1.3962634015954636;
  EXPECT_NEAR(b->minRotateThreshold, 0.95 * base, 1e-15);
  // The base is 80 degrees, so the shrunk value is 76. Were the factor applied to the stored value
  // on each call, the next one would give 72.2; the loop shows that repeated calls do not add up.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(b->UpdateRotateThreshold());
    EXPECT_FALSE(b->setDestFov(Radians(70)));
    EXPECT_NEAR(b->minRotateThreshold, 0.95 * base, 1e-15) << i;
  }
  EXPECT_EQ(b->maxRotateThreshold, base);
  // Without a lens the same.
  StereoscopicProjectBoundry empty;
  EXPECT_FALSE(empty.UpdateRotateThreshold());
  EXPECT_FALSE(empty.UpdateRotateThreshold());
  EXPECT_NEAR(empty.minRotateThreshold, 0.95 * base, 1e-15);
}

TEST(StereographicView, WidestFieldOfViewSearches) {
  auto b = lens_test::StereoBoundary(60);
  const double fov = b->GetMaxHFovWithBoundry(kIdentity, Radians(20), Radians(300));
  EXPECT_GT(fov, Radians(100));
  EXPECT_LT(fov, Radians(190));
  // The result's focal lengths are set and keep the view inside.
  EXPECT_FALSE(b->checkIfOutOfBoundry(kIdentity));
  EXPECT_NEAR(Radians(b->GetDestinateFov().x()), fov, 1e-9);
  EXPECT_EQ(b->GetMaxHFovWithBoundry(Turn(PanAxis(*b), 2.0), Radians(20), Radians(300)),
            Radians(20));

  // The widest view that may still spin about the mounting axis.
  const double spin = b->getMaxAvailableFovOf360GravityCalib();
  EXPECT_GT(spin, Radians(30));
  EXPECT_LE(spin, fov + 0.02);  // the two bisections end on different grids
  EXPECT_TRUE(b->if360GravityCalibAvailable());
}

}  // namespace
