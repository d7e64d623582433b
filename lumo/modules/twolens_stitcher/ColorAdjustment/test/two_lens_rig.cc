/*
 * Supplies the geometry and test images of a camera with two opposite fisheyes. makeRig sends each
 * panorama direction from sphereMap through Rig::project to fill the lens lookup maps, and derives
 * the blend alphas from the same direction. renderLens goes the other way, turning lens pixels
 * into directions with Rig::direction and asking the scene for colours. The two projections share
 * lensAxes and one linear angle-to-radius law, so a change to either must be mirrored in the other
 * or maps and images stop agreeing.
 */
#include "two_lens_rig.h"

#include <algorithm>
#include <cmath>

namespace two_lens_rig {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Lens frame: axis, image right, image down.
void lensAxes(int lens, cv::Vec3f& axis, cv::Vec3f& right, cv::Vec3f& down) {
  // Lens 1 is lens 0 turned half way round the z axis. Flipping `right` together with `axis` keeps
  // the handedness, so neither image is mirrored.
  axis = lens == 0 ? cv::Vec3f(1, 0, 0) : cv::Vec3f(-1, 0, 0);
  right = lens == 0 ? cv::Vec3f(0, 1, 0) : cv::Vec3f(0, -1, 0);
  down = cv::Vec3f(0, 0, -1);
}

}  // namespace

cv::Mat sphereMap(int width, int height) {
  cv::Mat sphere(height, width, CV_32FC3);
  for (int r = 0; r < height; ++r) {
    // Dividing by height - 1 puts the first and last rows exactly on the poles; height must be at
    // least 2.
    const double theta = kPi * r / (height - 1);
    for (int c = 0; c < width; ++c) {
      // Columns wrap, so the divisor is width itself: column `width` would repeat column 0.
      const double phi = 2 * kPi * c / width;
      sphere.at<cv::Vec3f>(r, c) =
          cv::Vec3f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                    static_cast<float>(-std::sin(theta) * std::sin(phi)),
                    static_cast<float>(std::cos(theta)));
    }
  }
  return sphere;
}

bool Rig::project(int lens, const cv::Vec3f& d, cv::Vec2f& pixel) const {
  cv::Vec3f axis, right, down;
  lensAxes(lens, axis, right, down);
  // Rounding can push the dot product of unit vectors slightly past 1, where acos returns NaN.
  const double theta = std::acos(std::min(1.0, std::max(-1.0, double(d.dot(axis)))));
  const double halfFov = fovDegrees * kPi / 360.0;
  const double rho = radius * theta / halfFov;
  const double alpha = std::atan2(double(d.dot(down)), double(d.dot(right)));
  const double centre = lensSize / 2.0;
  // The pixel is written even for directions outside the field of view, so callers must test the
  // result before using it.
  pixel = cv::Vec2f(static_cast<float>(centre + rho * std::cos(alpha)),
                    static_cast<float>(centre + rho * std::sin(alpha)));
  return theta <= halfFov;
}

cv::Vec3f Rig::direction(int lens, float column, float row) const {
  cv::Vec3f axis, right, down;
  lensAxes(lens, axis, right, down);
  const double centre = lensSize / 2.0;
  const double dx = column - centre, dy = row - centre;
  const double rho = std::sqrt(dx * dx + dy * dy);
  const double theta = rho / radius * (fovDegrees * kPi / 360.0);
  // At the exact centre atan2(0, 0) is 0 and sin(theta) is 0, so the result is simply the lens
  // axis.
  const double alpha = std::atan2(dy, dx);
  const cv::Vec3d v = std::cos(theta) * cv::Vec3d(axis) +
                      std::sin(theta) * (std::cos(alpha) * cv::Vec3d(right) +
                                         std::sin(alpha) * cv::Vec3d(down));
  return cv::Vec3f(v);
}

Rig makeRig(int width, int height, int lensSize, float fovDegrees, int lensType) {
  Rig rig;
  rig.width = width;
  rig.height = height;
  rig.lensSize = lensSize;
  rig.radius = 0.5f * lensSize - 2.0f;
  rig.fovDegrees = fovDegrees;
  rig.sphere = sphereMap(width, height);
  rig.alphas = {cv::Mat(height, width, CV_32FC1), cv::Mat(height, width, CV_32FC1)};
  // Panorama pixels a lens cannot see keep position (0, 0), an image corner outside the circle,
  // which renderLens leaves black.
  rig.maps = {cv::Mat::zeros(height, width, CV_32FC2), cv::Mat::zeros(height, width, CV_32FC2)};
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const cv::Vec3f d = rig.sphere.at<cv::Vec3f>(r, c);
      const double beta = std::asin(std::min(1.0f, std::max(-1.0f, d[0]))) * 180.0 / kPi;
      // Angle from the x = 0 ring to weight: -5 degrees gives 0, 0 gives 0.5, 2 gives 0.7 and 5
      // gives 1. Lens 1 gets the complement, so the two sum to 1.
      const float a0 = static_cast<float>(std::min(1.0, std::max(0.0, (beta + 5.0) / 10.0)));
      rig.alphas[0].at<float>(r, c) = a0;
      rig.alphas[1].at<float>(r, c) = 1.0f - a0;
      for (int lens = 0; lens < 2; ++lens) {
        cv::Vec2f p;
        if (rig.project(lens, d, p)) {
          rig.maps[lens].at<cv::Vec2f>(r, c) = cv::Vec2f(p[0] / lensSize, p[1] / lensSize);
        }
      }
    }
  }
  // Bit 8 is set above the lens type, so type 5 gives 261; a type of 256 or more would run into
  // that bit.
  const int v = (1 << 8) | lensType;
  const std::string r = std::to_string(rig.radius), cxy = std::to_string(lensSize / 2.0);
  // The lenses are described side by side in one image: for lensSize 640 the centres are at
  // columns 320 and 960 of a 1280 x 640 picture.
  rig.offsetText = "2_" + r + "_" + cxy + "_" + cxy + "_0_0_0_" + r + "_" +
                   std::to_string(lensSize * 1.5) + "_" + cxy + "_180_0_0_" +
                   std::to_string(2 * lensSize) + "_" + std::to_string(lensSize) + "_" +
                   std::to_string(v);
  return rig;
}

cv::Mat renderLens(const Rig& rig, int lens,
                   const std::function<cv::Vec3f(const cv::Vec3f&)>& scene, float gain) {
  cv::Mat image = cv::Mat::zeros(rig.lensSize, rig.lensSize, CV_8UC3);
  const float centre = rig.lensSize / 2.0f;
  for (int y = 0; y < rig.lensSize; ++y) {
    for (int x = 0; x < rig.lensSize; ++x) {
      const float dx = x - centre, dy = y - centre;
      if (std::sqrt(dx * dx + dy * dy) > rig.radius) continue;
      // Gain is applied before the clamp, so bright colours clip as on a sensor: 200 * 1.5 = 300
      // is stored as 255.
      const cv::Vec3f colour = scene(rig.direction(lens, float(x), float(y))) * gain;
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(colour[0]),
                                            cv::saturate_cast<uchar>(colour[1]),
                                            cv::saturate_cast<uchar>(colour[2]));
    }
  }
  return image;
}

}  // namespace two_lens_rig
