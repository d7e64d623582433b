// Bullet-time and swing view paths from their tracks.
#include <gtest/gtest.h>

#include <cmath>

#include "stabilizer/footage/bullet_viewport.h"
#include "stabilizer/footage/test/footage_test_util.h"

namespace {

using namespace footage_test;
using vlm::BulletViewportAlys;
using vlm::CameraSwingMotion;

const Eigen::Vector3d kZ(0, 0, 1);

Eigen::Vector3d Slerp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double t) {
  Eigen::Vector3d out;
  vlm::slerp(a, b, out, t);
  return out;
}

// The subject circles the camera in the horizontal plane over 4 s; the axis tilts over time.
BulletViewportAlys Circling() {
  BulletViewportAlys b;
  for (int i = 0; i <= 8; ++i) {
    const double a = 0.4 * i;
    b.targetDirs_.push_back(Eigen::Vector3d(std::cos(a), std::sin(a), 0.1).normalized());
    b.targetTimes_.push_back(0.5 * i);
  }
  b.rotateAxes_.resize(3, 3);
  b.rotateAxes_.col(0) = Eigen::Vector3d(0, 0, 1);
  b.rotateAxes_.col(1) = Eigen::Vector3d(0, 0.6, 0.8);
  b.rotateAxes_.col(2) = Eigen::Vector3d(0.6, 0, 0.8);
  b.axisTimes_ = {0, 1, 2};
  b.globalAxis_ = Eigen::Vector3d(0, 0, 1);
  return b;
}

TEST(BulletViewport, SwingAxisFixedOrAlongItsTimes) {
  BulletViewportAlys b = Circling();
  for (double t : {-1.0, 0.5, 7.0}) EXPECT_EQ(b.GetGlobalRotateAxis(t), b.globalAxis_);
  b.useTimedAxes_ = 1;
  const Eigen::Matrix3Xd& c = b.rotateAxes_;
  const struct {
    double t;
    Eigen::Vector3d expected;
  } cases[] = {
      {-1, c.col(0)}, {0, Slerp(c.col(0), c.col(1), 0)}, {1.5, Slerp(c.col(1), c.col(2), 0.5)},
      {2, c.col(2)},  {5, c.col(2)},
  };
  for (const auto& k : cases) EXPECT_TRUE(b.GetGlobalRotateAxis(k.t).isApprox(k.expected)) << k.t;
  b.rotateAxes_.resize(3, 0);  // no timed axes: the fixed one
  EXPECT_EQ(b.GetGlobalRotateAxis(1), b.globalAxis_);
}

TEST(BulletViewport, UpVectorFadesIntoTheUpRayWindowAndOut) {
  BulletViewportAlys b = Circling();
  b.globalAxis_ = Eigen::Vector3d(0, 0, 1);
  EXPECT_EQ(b.GetRotateAxisLeftUpRay(1), kZ);  // no window
  b.hasUpRay_ = true;
  b.upRayBegin_ = 1;  // t0 = 1
  b.upRayEnd_ = 2;    // t1 = 2
  // r(t) = normalise(D(t) x A(t)).
  const auto r = [&](double t) {
    Eigen::Vector3d d;
    // The direction track at t, as the query finds it.
    size_t c = 0;
    while (c + 1 < b.targetTimes_.size() && b.targetTimes_[c + 1] <= t) ++c;
    if (t < b.targetTimes_[0]) {
      d = b.targetDirs_[0];
    } else if (c + 1 >= b.targetTimes_.size()) {
      d = b.targetDirs_.back();
    } else {
      d = Slerp(b.targetDirs_[c], b.targetDirs_[c + 1],
                (t - b.targetTimes_[c]) / (b.targetTimes_[c + 1] - b.targetTimes_[c]));
    }
    return Eigen::Vector3d(d.cross(b.globalAxis_).normalized());
  };
  const struct {
    double t;
    Eigen::Vector3d expected;
  } cases[] = {
      {-5, kZ},
      {-2, kZ},                         // t0 - 3
      {-0.5, Slerp(kZ, r(-0.5), 0.5)},  // t0 - 1.5
      {1, r(1)},
      {1.7, r(1.7)},
      {2, r(2)},
      {3, Slerp(kZ, r(3), 2.0 / 3)},
      {5, kZ},  // t1 + 3
      {6, kZ},
      {NAN, kZ},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(b.GetRotateAxisLeftUpRay(c.t).isApprox(c.expected, 1e-12))
        << c.t << ": " << b.GetRotateAxisLeftUpRay(c.t).transpose();
  }
  // A window outside the axis times, or no subject track: straight up.
  b.upRayEnd_ = 3;
  EXPECT_EQ(b.GetRotateAxisLeftUpRay(1.5), kZ);
  b.upRayEnd_ = 2;
  b.targetDirs_.clear();
  EXPECT_EQ(b.GetRotateAxisLeftUpRay(1.5), kZ);
}

TEST(BulletViewport, ViewLooksAtTheSubjectRaisedByTheElevation) {
  BulletViewportAlys b = Circling();
  const double t = 1.3;
  for (int mode : {0, 1, 2}) {
    for (double elevation : {0.0, 0.3}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", elevation " + std::to_string(elevation));
      b.bulletMode_ = mode;
      b.elevation_ = elevation;
      const Eigen::Matrix3d m = b.GetBulletRotation(t).toRotationMatrix();
      const Eigen::Vector3d look = -m.col(0);  // lookAt's first column is -P / |P|
      const Eigen::Vector3d subject = Slerp(b.targetDirs_[2], b.targetDirs_[3], 0.6);
      if (mode == 0) {
        EXPECT_TRUE(look.isApprox(subject.normalized(), 1e-12));
      } else {
        // Level (about the swing axis z here) and raised by the elevation.
        EXPECT_NEAR(std::asin(look.z()), elevation, 1e-12);
        const Eigen::Vector2d heading = subject.head<2>().normalized();
        EXPECT_TRUE(look.head<2>().normalized().isApprox(heading, 1e-12));
      }
      EXPECT_TRUE(m.isUnitary(1e-12));
    }
  }
  b.targetDirs_.clear();
  EXPECT_EQ(b.GetBulletRotation(t).coeffs(), Eigen::Quaterniond::Identity().coeffs());
}

const Eigen::Vector3d kAxis = Eigen::Vector3d(0.2, 0.5, 0.4).normalized();

CameraSwingMotion Swinging() {
  CameraSwingMotion s;
  s.rollTimes_ = {0, 1, 2, 3, 4};
  s.rollAngles_ = {0, 0.2, 0.4, 0.2, 0};
  s.swingRefAxis_ = Eigen::Vector3d(0, 1, 0);
  s.segments0_ = {{0, 1}, {2, 4}};
  s.segAxes0_ = {kAxis, -kAxis};
  s.segments1_ = {{0, 4}};
  s.segAxes1_ = {kAxis};
  for (int i = 0; i <= 4; ++i) {
    const double a = 0.3 * i;
    s.dirs0_.push_back(Eigen::Vector3d(std::cos(a), std::sin(a), 0.5).normalized());
    s.dirTimes0_.push_back(i);
  }
  s.dirs1_ = {Eigen::Vector3d(1, 0, -0.5).normalized(), Eigen::Vector3d(0, 1, -0.5).normalized()};
  s.dirTimes1_ = {0, 4};
  return s;
}

TEST(SwingMotion, UpVectorRollsAboutTheViewDirection) {
  CameraSwingMotion s = Swinging();
  const struct {
    double t;
    bool track;
    double roll;      // expected roll about the horizontal up vector
    double axisSign;  // of the period's axis
  } cases[] = {
      {0, false, 0, 1},       // roll 0: the horizontal up vector v itself
      {0.5, false, 0.1, 1},
      {2.5, false, -0.3, -1},  // a period axis against the reference mirrors the roll
      {4, false, 0, -1},
      {1.5, true, 0.3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + (c.track ? " track 1" : " track 0"));
    const Eigen::Matrix3d m = s.getViewPortRotation(c.t, c.track).toRotationMatrix();
    const Eigen::Vector3d p = -m.col(0);
    const Eigen::Vector3d a = c.axisSign * kAxis;
    const Eigen::Vector3d v = kZ.cross(p.cross(a).cross(p)).normalized();
    const Eigen::Vector3d up = (std::cos(c.roll) * v + std::sin(c.roll) * kZ).normalized();
    // lookAt's third column is the up vector made orthogonal to the view.
    const Eigen::Vector3d expected = (up - up.dot(p) * p).normalized();
    EXPECT_TRUE(m.col(2).isApprox(expected, 1e-12)) << m.col(2).transpose();
  }
}

TEST(SwingMotion, NoPeriodOrNoTrackAnswersTheIdentity) {
  const Eigen::Quaterniond identity = Eigen::Quaterniond::Identity();
  CameraSwingMotion s = Swinging();
  s.segments0_ = {{0, 1}};  // 1.5 lies in no period of track 0
  EXPECT_EQ(s.getViewPortRotation(1.5, false).coeffs(), identity.coeffs());
  EXPECT_EQ(s.getViewPortRotation(NAN, true).coeffs(), identity.coeffs());
  s = Swinging();
  s.segments1_ = {{0, 9}};  // an index past the roll list
  EXPECT_EQ(s.getViewPortRotation(1, true).coeffs(), identity.coeffs());
  s = Swinging();
  s.segAxes0_.clear();  // periods without axes
  EXPECT_EQ(s.getViewPortRotation(0.5, false).coeffs(), identity.coeffs());
  s = Swinging();
  s.rollAngles_.clear();
  EXPECT_EQ(s.getViewPortRotation(0.5, false).coeffs(), identity.coeffs());
  s = Swinging();
  s.dirs1_.clear();
  EXPECT_EQ(s.getViewPortRotation(0.5, true).coeffs(), identity.coeffs());
  EXPECT_NE(s.getViewPortRotation(0.5, false).coeffs(), identity.coeffs());
}

}  // namespace
