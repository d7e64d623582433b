// Synthetic lens offsets and boundaries for the projection-boundary tests.
#pragma once

#include <Eigen/Geometry>
#include <cmath>
#include <memory>
#include <string>

#include "lens/offset_text.h"
#include "lens/rectilinear_project_boundry.h"
#include "lens/stereoscopic_project_boundry.h"

namespace lens_test {

// Lens type 5 has no row in the second lens table: a 190-degree equidistant lens whose circle
// radius is reached at 95 degrees.
constexpr int kEquidistantType = 5;

struct LensText {
  double radius = 480;
  double cx = 499.5;
  double cy = 499.5;
  double yaw = 0, pitch = 0, roll = 0;
};

// One lens in one image: "1_r_cx_cy_yaw_pitch_roll_w_h_(version << 8 | type)".
inline std::string OneLensOffset(const LensText& l = LensText(), int w = 1000, int h = 1000,
                                 int type = kEquidistantType) {
  std::string s;
  vlm::offset_text::Appendf(&s, "1_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%d_%d_%d", l.radius, l.cx, l.cy,
                            l.yaw, l.pitch, l.roll, w, h, type);
  return s;
}

// Two lenses side by side in one image of 2 w x h; the second centre is given in the image.
inline std::string TwoLensOffset(const LensText& a, const LensText& b, int w = 1000,
                                 int h = 1000, int type = kEquidistantType) {
  std::string s;
  vlm::offset_text::Appendf(&s, "2_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_"
                            "%d_%d_%d",
                            a.radius, a.cx, a.cy, a.yaw, a.pitch, a.roll, b.radius, b.cx, b.cy,
                            b.yaw, b.pitch, b.roll, 2 * w, h, type);
  return s;
}

// Three lenses, nine tokens each.
inline std::string ThreeLensOffset() {
  std::string s = "3_";
  for (int i = 0; i < 3; ++i) {
    vlm::offset_text::Appendf(&s, "480_499.5_499.5_%d_0_0_1000_1000_%d_", 120 * i,
                              kEquidistantType);
  }
  return s + "0";
}

inline Eigen::Quaterniond Turn(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

inline double Radians(double degrees) { return degrees * M_PI / 180; }

// A stereographic (d = 1) or rectilinear view of the one-lens fixture.
inline std::shared_ptr<vlm::StereoscopicProjectBoundry> StereoBoundary(
    double fovDegrees, double d = 1, double w = 640, double h = 480,
    const std::string& offset = OneLensOffset()) {
  auto b = std::make_shared<vlm::StereoscopicProjectBoundry>();
  b->setOffsetString(offset, true);
  Eigen::VectorXd p(4);
  p << d, Radians(fovDegrees), w, h;
  b->setDestParameters(p);
  return b;
}

inline std::shared_ptr<vlm::PerspectiveProjectBoundry> PerspectiveBoundary(
    double fovDegrees, int w = 640, int h = 480, const std::string& offset = OneLensOffset()) {
  auto b = std::make_shared<vlm::PerspectiveProjectBoundry>();
  b->setOffsetString(offset, true);
  Eigen::VectorXd p(3);
  p << Radians(fovDegrees), w, h;
  b->setDestParameters(p);
  return b;
}

// The world axis about which turning the view spins it about its own centre.
inline Eigen::Vector3d ViewAxis(const vlm::ProjectBoundry& b) {
  return (b.centerRotation * b.rollRotation * b.mountRotation.inverse()) * Eigen::Vector3d::UnitZ();
}
// The world axis of the view's y axis: turning about it pans the view sideways.
inline Eigen::Vector3d PanAxis(const vlm::ProjectBoundry& b) {
  return (b.centerRotation * b.rollRotation * b.mountRotation.inverse()) * Eigen::Vector3d::UnitY();
}

}  // namespace lens_test
