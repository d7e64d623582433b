// Horizon refinement, camera ups and the camera-motion analysis of the rotation-3D filter.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/footage_rotation3d_filter.h"
#include "stabilizer/footage/test/footage_test_util.h"

namespace {

using footage_test::SameRotation;
using footage_test::Turn;
using vlm::FootageRotation3dFilter_FIR;
const Eigen::Vector3d X = Eigen::Vector3d::UnitX(), Y = Eigen::Vector3d::UnitY(),
                      Z = Eigen::Vector3d::UnitZ();
double Rad(double deg) { return deg * M_PI / 180; }

TEST(HorizonRefine, RelativeLevellingSnapsToTheNearestQuarterTurn) {
  const Eigen::Quaterniond yaw = Turn(Z, 0.7);
  const struct {
    double rollDeg, expectRollDeg;
    bool changed;
  } cases[] = {{30, 0, true}, {-30, 0, true}, {50, 50, false}, {80, 90, true}, {-100, -90, true},
               {170, 180, true}};
  for (const auto& c : cases) {
    const Eigen::Quaterniond q = yaw * Turn(X, Rad(c.rollDeg));
    const Eigen::Quaterniond out = vlm::LevelToQuarterTurn(q);
    EXPECT_TRUE(SameRotation(out, yaw * Turn(X, Rad(c.expectRollDeg)), 1e-12)) << c.rollDeg;
    EXPECT_EQ(out.coeffs() == q.coeffs(), !c.changed) << c.rollDeg;
  }
  // Within 10 degrees of vertical nothing changes, whatever the roll.
  for (double pitch : {-85.0, 81.0}) {
    const Eigen::Quaterniond q = yaw * Turn(Y, Rad(pitch)) * Turn(X, Rad(20));
    EXPECT_EQ(vlm::LevelToQuarterTurn(q).coeffs(), q.coeffs()) << pitch;
  }
}

// A level view along yaw with some roll, or one looking nearly straight up.
Eigen::Quaterniond Level(double yaw, double roll) { return Turn(Z, yaw) * Turn(X, roll); }
Eigen::Quaterniond Vertical(double yaw) { return Turn(Z, yaw) * Turn(Y, Rad(-80)); }

TEST(HorizonRefine, AbsoluteLevellingCopiesFadesAndHolds) {
  vlm::QuaternionVector F;
  for (int i = 0; i < 20; ++i) F.push_back(Level(0.01 * i, 0.2));
  F.push_back(Vertical(0.2));                                   // 20
  for (int i = 0; i < 60; ++i) F.push_back(Level(0.2 + 0.01 * i, 0.1 + 0.003 * i));  // 21..80
  F.push_back(Vertical(0.8));                                   // 81: a 60-sample passage ended
  for (int i = 0; i < 100; ++i) F.push_back(Level(0.8 + 0.01 * i, -0.1));  // 82..181
  F.push_back(Vertical(1.8));                                   // 182: a 100-sample passage
  vlm::QuaternionVector S = F, H;
  vlm::LevelAbsoluteHorizon(F, S, H);
  ASSERT_EQ(H.size(), F.size());
  // The first passage is levelled: same forward axis, no roll.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(SameRotation(S[i], Turn(Z, 0.01 * i), 1e-12)) << i;
  EXPECT_TRUE(SameRotation(F[0] * H[0], S[0], 1e-12));
  // A passage shorter than 90 samples gets quarter-turn targets (no roll here).
  for (int i = 1; i < 20; ++i) EXPECT_TRUE(SameRotation(H[i], Eigen::Quaterniond::Identity(), 1e-12));
  // The vertical sample holds the last correction.
  const Eigen::Quaterniond held = F[19].conjugate() * S[19];
  EXPECT_TRUE(SameRotation(S[20], F[20] * held, 1e-12));
  // The 60-sample passage is rewritten with the correction of its first sample, its targets
  // quantised to quarter turns.
  const Eigen::Quaterniond first = F[21].conjugate() * S[21];
  for (int s = 22; s < 81; ++s) {
    EXPECT_TRUE(SameRotation(S[s], F[s] * first, 1e-12)) << s;
    EXPECT_TRUE(SameRotation(H[s], Eigen::Quaterniond::Identity(), 1e-12)) << s;
  }
  // After the vertical sample 81 the correction fades from the held one to level in 45 samples.
  const Eigen::Quaterniond anchor = F[81].conjugate() * S[81];
  for (int k = 0; k < 100; ++k) {
    const int j = 82 + k;
    const Eigen::Quaterniond level = F[j].conjugate() * Turn(Z, 0.8 + 0.01 * k);
    const Eigen::Quaterniond c = k >= 45 ? level : anchor.slerp(k / 45.0, level);
    EXPECT_TRUE(SameRotation(S[j], F[j] * c, 1e-9)) << j;
  }
  // A passage of at least 90 samples keeps its level orientations.
  for (int j = 127; j < 182; ++j) EXPECT_TRUE(SameRotation(S[j], Turn(Z, 0.8 + 0.01 * (j - 82)), 1e-12));
}

TEST(HorizonRefine, RectifyKeepsTheForwardAxisAndCarriesTheUpNearVertical) {
  FootageRotation3dFilter_FIR f;
  const Eigen::Quaterniond R = f.projectBoundry_->viewReference;
  // Views with the negated forward axis v at `deg` from vertical.
  auto viewAt = [&](double deg, double roll) {
    return Turn(Y, Rad(90 - deg)) * Turn(X, roll) * R.conjugate();  // (q R)(-x) tilts by deg
  };
  for (double deg : {30.0, 15.0}) {
    f.horizonUp = Eigen::Vector3d(1, 1, 0).normalized();
    Eigen::Quaterniond q = viewAt(deg, 0.4);
    const Eigen::Vector3d v = (q * R) * Eigen::Vector3d(-1, 0, 0);
    f.RectifyAbsoluteHorizon(q);
    EXPECT_TRUE(((q * R) * Eigen::Vector3d(-1, 0, 0)).isApprox(v, 1e-12)) << deg;
    if (deg == 30) {
      EXPECT_EQ(f.horizonUp, Z);  // far enough from vertical: the world's up
    } else {
      EXPECT_NEAR(f.horizonUp.dot(v), 0, 1e-12);  // the carried up made perpendicular
      EXPECT_GT(f.horizonUp.dot(Eigen::Vector3d(1, 1, 0).normalized()), 0.5);
    }
    const Eigen::Matrix3d m = (q * R).toRotationMatrix();
    const Eigen::Vector3d h = f.horizonUp;
    const Eigen::Vector3d expectUp = (h - h.dot(m.col(0)) * m.col(0)).normalized();
    EXPECT_TRUE(m.col(2).isApprox(expectUp, 1e-9)) << deg;  // the roll of horizonUp
  }
}

std::unique_ptr<FootageRotation3dFilter_FIR> WithViews(const vlm::QuaternionVector& views,
                                                       int type) {
  auto made = std::make_unique<FootageRotation3dFilter_FIR>();
  FootageRotation3dFilter_FIR& f = *made;
  f.stabType_ = static_cast<vlm::Stabilizer::STABTYPE>(type);
  for (size_t i = 0; i < views.size(); ++i) f.feed(views[i].conjugate(), 0.025 * i, 0);
  f.smoothOrients_ = f.feedOrients_;
  return made;
}

TEST(CameraUp, LevelViewsGetTheWorldUp) {
  vlm::QuaternionVector views;
  for (int i = 0; i < 100; ++i) views.push_back(Turn(Z, 0.05 * i) * Turn(Y, 0.2 * std::sin(0.1 * i)));
  auto made = WithViews(views, vlm::Stabilizer::kFullDirectional);
  FootageRotation3dFilter_FIR& f = *made;
  f.refineCameraUp();
  ASSERT_EQ(f.cameraUps.size(), 100u);
  for (size_t i = 0; i < 100; ++i) {
    const Eigen::Vector3d fw = views[i] * X;
    EXPECT_NEAR(f.cameraUps[i].dot(fw), 0, 1e-12);
    EXPECT_NEAR(f.cameraUps[i].dot(fw.cross(Z)), 0, 1e-12);  // no roll
    EXPECT_GT(f.cameraUps[i].z(), 0);
  }
}

TEST(CameraUp, APathOverTheZenithDoesNotSpinAndEndsUpright) {
  // Pitch from level over the zenith to level facing back, then hold there.
  vlm::QuaternionVector views;
  for (int i = 0; i <= 180; ++i) views.push_back(Turn(Y, -Rad(i)));
  for (int i = 0; i < 300; ++i) views.push_back(Turn(Y, -M_PI) * Turn(Z, 0.001 * i));
  auto made = WithViews(views, vlm::Stabilizer::kFullDirectional);
  FootageRotation3dFilter_FIR& f = *made;
  f.refineCameraUp();
  const auto& U = f.cameraUps;
  ASSERT_EQ(U.size(), views.size());
  for (size_t i = 1; i < U.size(); ++i) {
    const Eigen::Vector3d fw = (views[i] * X).normalized();
    EXPECT_NEAR(U[i].normalized().dot(fw), 0, 1e-9) << i;
    const double turn = std::acos(std::min(1.0, U[i].normalized().dot(U[i - 1].normalized())));
    EXPECT_LT(turn, Rad(12)) << i;  // no spin from one frame to the next
  }
  EXPECT_GT(U.back().z(), 0.9);  // the flipped view was turned back upright
}

TEST(CameraMotion, FewTiltedViewsOrNothingFedGiveOne) {
  FootageRotation3dFilter_FIR none;
  Eigen::Vector3d up(1, 2, 3), axis(4, 5, 6);
  EXPECT_EQ(none.analysisCameraMotion(up, axis), 1);
  EXPECT_EQ(up, Z);
  vlm::QuaternionVector views;
  for (int i = 0; i < 200; ++i) views.push_back(Turn(Z, 0.01 * i) * Turn(X, i < 50 ? 0.5 : 0.0));
  auto made = WithViews(views, 22);
  FootageRotation3dFilter_FIR& f = *made;
  f.centerViewPort = Y;
  up = X;
  EXPECT_EQ(f.analysisCameraMotion(up, axis), 1);  // exactly 50 tilted
  EXPECT_EQ(up, Z);
}

TEST(CameraMotion, ASteadyTurnGivesAHorizontalAxis) {
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0, 1);
  const Eigen::Vector3d turnAxis = Eigen::Vector3d(0.3, 0.1, 1).normalized();
  for (bool jitteredEnds : {false, true}) {
    vlm::QuaternionVector views;
    Eigen::Quaterniond camera = Turn(Y, 0.5);
    for (int i = 0; i < 300; ++i) {
      const bool steady = !jitteredEnds || (i > 40 && i < 260);
      const Eigen::Vector3d a = steady ? turnAxis : Eigen::Vector3d(n(rng), n(rng), n(rng));
      camera = Turn(a, 0.02) * camera;
      views.push_back(camera.conjugate());  // the fed list holds the camera
    }
    auto made = WithViews(views, 22);
  FootageRotation3dFilter_FIR& f = *made;
    Eigen::Vector3d up, axis;
    ASSERT_EQ(f.analysisCameraMotion(up, axis), 0) << jitteredEnds;
    EXPECT_NEAR(axis.z(), 0, 1e-12) << jitteredEnds;
    EXPECT_GT(axis.norm(), 0);
    if (jitteredEnds) {
      EXPECT_EQ(up, Z);
      EXPECT_NEAR(axis.norm(), 1, 1e-12);
    }
  }
}

TEST(CameraMotion, CommitOfTypeTwentyTwoStoresTheAnalysis) {
  vlm::QuaternionVector views;
  for (int i = 0; i < 300; ++i) views.push_back(Turn(Z, 0.02 * i) * Turn(Y, 0.5));
  auto made = WithViews(views, 22);
  FootageRotation3dFilter_FIR& f = *made;
  f.projectBoundry_ = lens_test::StereoBoundary(90);
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(f.motionStatus, 0);
  Eigen::Quaterniond q;
  EXPECT_EQ(f.getSmoothedFootageOrient(1.0, q), 0);
  EXPECT_NEAR(q.norm(), 1, 1e-9);
  f.clear();
  EXPECT_EQ(f.motionStatus, 0);  // kept by clear
}

}  // namespace
