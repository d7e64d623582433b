// The quality bench's reading of Hugin image poses: the angles of projects as Hugin's tools write
// them, and where those angles point in our panorama.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <sstream>

#include "hugin_project.h"

namespace {

using hugin_project::CameraRotation;
using hugin_project::ImageAngles;

constexpr double kDeg = 3.14159265358979323846 / 180;

// Every image line counts, whatever else the project holds; the angles come from the y, p and r
// fields alone, not from fields that merely start with those letters' neighbours (Vy, TrY, Tpy,
// Eb) nor from the image's file name.
TEST(HuginProjectAngles, ReadsTheAnglesOfEveryImageLine) {
  std::istringstream pto(
      "# hugin project file\n"
      "p f2 w800 h400 v360  k0 E0 R0 n\"TIFF_m c:NONE r:CROP\"\n"
      "m i5\n"
      "i w1000 h1000 f2 v203.42 Ra0 Rb0 Eev0 Er1 Eb1 r-90 p0 y0 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 "
      "a-0.17 b-0.07 c-0.05 d0.5 e0.5 g0 t0 Va1 Vb0 Vx0 Vy0  S0,1000,0,1000 Vm5 n\"a.tif\"\n"
      "i w1000 h1000 f2 v203.42 Ra0 Eev0 r-89.74 p-0.4583 y60.0077 TrY0 Tpy2 Vy7 d0.5 "
      "n\"/tmp/lens y5 p6 r7.tif\"\n"
      "i w10 h10 f2 y-179.98 n\"b.tif\"\n"
      "v r1\n"
      "v p1\n"
      "c n0 N1 x10.5 y20.25 X30 Y40 t0\n");
  const std::vector<cv::Vec3d> angles = ImageAngles(pto);
  const cv::Vec3d expected[] = {{0, 0, -90}, {60.0077, -0.4583, -89.74}, {-179.98, 0, 0}};
  ASSERT_EQ(angles.size(), 3u);
  for (size_t i = 0; i < angles.size(); ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(angles[i][k], expected[i][k]) << i << " " << k;
  }
}

double LongitudeOf(const cv::Vec3d& d) {
  const double lon = std::atan2(-d[1], d[0]) / kDeg;
  return lon < 0 ? lon + 360 : lon;
}

// The angle (degrees) of a rotation and its axis.
double AngleOf(const cv::Matx33d& m, cv::Vec3d* axis) {
  const double c = std::max(-1.0, std::min(1.0, (cv::trace(m) - 1) / 2));
  *axis = cv::normalize(cv::Vec3d(m(2, 1) - m(1, 2), m(0, 2) - m(2, 0), m(1, 0) - m(0, 1)));
  return std::acos(c) / kDeg;
}

// The view axis lands at longitude 180 + yaw and latitude pitch whatever the roll: a yaw or pitch
// of the wrong sense would put Hugin's calibrated lenses on the far side of the ring.
TEST(HuginProjectRotation, ViewAxisGoesToTheLongitudeOfTheYaw) {
  const struct {
    double yaw, pitch, roll, longitude;
  } cases[] = {{0, 0, -90, 180},  {60, 0, -90, 240}, {-60, 0, 0, 120}, {179.9, 0, 30, 359.9},
               {120, 20, -90, 300}, {-30, -45, 10, 150}};
  for (const auto& c : cases) {
    const cv::Vec3d axis = CameraRotation({c.yaw, c.pitch, c.roll}) * cv::Vec3d(-1, 0, 0);
    EXPECT_NEAR(LongitudeOf(axis), c.longitude, 1e-9) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(std::asin(axis[2]) / kDeg, c.pitch, 1e-9) << c.yaw << " " << c.pitch;
  }
}

// Between two images, a change of yaw alone is a turn about the vertical and a change of roll
// alone a turn about the view axis, by the change itself: the pose error the bench reports is
// then the angle the optimiser is off by.
TEST(HuginProjectRotation, AngleChangesAreTurnsAboutTheirAxes) {
  const cv::Vec3d start(60, 10, -90);
  const cv::Vec3d view = CameraRotation(start) * cv::Vec3d(-1, 0, 0);
  const struct {
    cv::Vec3d change, axis;  // the turn's axis up to sign
  } cases[] = {{{0.5, 0, 0}, {0, 0, 1}}, {{-2, 0, 0}, {0, 0, 1}}, {{0, 0, 0.5}, view},
               {{0, 0, -1}, view}};
  for (const auto& c : cases) {
    const cv::Matx33d turn = CameraRotation(start + c.change) * CameraRotation(start).t();
    cv::Vec3d axis;
    const double angle = AngleOf(turn, &axis);
    EXPECT_NEAR(angle, cv::norm(c.change), 1e-9) << c.change;
    EXPECT_NEAR(std::abs(axis.dot(c.axis)), 1, 1e-9) << c.change;
  }
}

}  // namespace
