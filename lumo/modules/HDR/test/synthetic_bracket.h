// A fisheye exposure bracket made by the tests: one textured high-dynamic-range scene on the
// sphere, seen through a lens model, turned by a known rotation and exposed three times with
// clipping to 8 bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lens/lens_map.h"

namespace hdr_test {

// Seeded uniform noise, blurred by `blur` x `blur` and stretched back to 0..255: a texture the
// alignment and the fusion can hold on to.
inline cv::Mat Textured(int rows, int cols, uint32_t seed, int blur) {
  cv::Mat m(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(m, m, cv::Size(blur, blur), 0);
  cv::normalize(m, m, 0, 255, cv::NORM_MINMAX);
  return m;
}

struct FisheyeLens {
  int size = 800;  // square image
  // The image circle covers the whole frame, as on a cropped fisheye: no black surround.
  float cx = 399.5f, cy = 399.5f, radius = 600.f;
  int lensType = 3;  // 170 degrees
  float fov = 170.f;
  // One-lens offset string of this lens: radius, centre, three angles, frame size and the
  // version word (lens version 1, lens type 3).
  std::string Offset() const {
    return "1_" + std::to_string(radius) + "_" + std::to_string(cx) + "_" + std::to_string(cy) +
           "_0.000_0.000_0.000_" + std::to_string(size) + "_" + std::to_string(size) + "_259";
  }
};

// Rotation of `degrees` about a unit axis, as 3 x 3 doubles.
inline cv::Mat RotationAbout(cv::Vec3d axis, double degrees) {
  cv::Vec3d r = axis * (degrees * M_PI / 180.0 / cv::norm(axis));
  cv::Mat R;
  cv::Rodrigues(cv::Mat(r), R);
  return R;
}

// Angle of a rotation matrix in degrees.
inline double RotationAngleDeg(const cv::Mat& R) {
  cv::Mat r;
  cv::Rodrigues(R, r);
  return cv::norm(r) * 180.0 / M_PI;
}

// Reflectance over longitude and latitude: smoothed noise and sharp-edged discs.
inline cv::Mat SceneRadiance(uint32_t seed) {
  std::mt19937 rng(seed);
  cv::Mat noise(512, 1024, CV_32FC1);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  for (int y = 0; y < noise.rows; ++y) {
    for (int x = 0; x < noise.cols; ++x) noise.at<float>(y, x) = u(rng);
  }
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
  cv::normalize(noise, noise, 0.3, 1.0, cv::NORM_MINMAX);
  for (int k = 0; k < 400; ++k) {
    const cv::Point c(static_cast<int>(u(rng) * 1024), static_cast<int>(u(rng) * 512));
    cv::circle(noise, c, 3 + static_cast<int>(u(rng) * 12), cv::Scalar(0.2 + 0.8 * u(rng)), -1,
               cv::LINE_AA);
  }
  return noise;
}

// Radiance seen by each pixel of the lens turned by R (rays R * lens ray), 0 outside the
// circle: the reflectance under a light that falls off by about 1:70 from one side of the
// view to the other, so that each exposure clips somewhere. A tint per channel keeps the
// colour channels apart.
inline cv::Mat RenderRadiance(const cv::Mat& scene, const FisheyeLens& lens, const cv::Mat& R) {
  cv::Mat Rf;
  R.convertTo(Rf, CV_32F);
  cv::Mat out(lens.size, lens.size, CV_32FC3, cv::Scalar::all(0));
  cv::Mat mapX(lens.size, lens.size, CV_32FC1, cv::Scalar(-1));
  cv::Mat mapY(lens.size, lens.size, CV_32FC1, cv::Scalar(-1));
  cv::Mat light(lens.size, lens.size, CV_32FC1, cv::Scalar(0));
  cv::parallel_for_(cv::Range(0, lens.size), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < lens.size; ++x) {
        const float dx = x - lens.cx, dy = y - lens.cy;
        if (dx * dx + dy * dy >= lens.radius * lens.radius) continue;
        const cv::Point3f d = vlm::Transform::eyePoint2d2Point3d(
            cv::Point2f(static_cast<float>(x), static_cast<float>(y)), lens.cx, lens.cy,
            lens.radius, Rf, lens.fov, lens.lensType);
        const double lon = std::atan2(d.x, d.z);  // -pi .. pi, 0 straight ahead
        const double lat = std::asin(std::max(-1.f, std::min(1.f, d.y)));
        light.at<float>(y, x) = static_cast<float>(std::exp(2.1 * d.x));
        mapX.at<float>(y, x) = static_cast<float>((lon / M_PI + 1.0) * 0.5 * scene.cols);
        mapY.at<float>(y, x) = static_cast<float>((lat / M_PI + 0.5) * scene.rows);
      }
    }
  });
  cv::Mat grey;
  cv::remap(scene, grey, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  grey = grey.mul(light);
  const cv::Scalar tint(0.9, 1.0, 1.1);
  std::vector<cv::Mat> planes(3);
  for (int c = 0; c < 3; ++c) planes[c] = grey * tint[c];
  cv::merge(planes, out);
  return out;
}

// radiance * exposure * 255, clipped to 8 bits.
inline cv::Mat Expose(const cv::Mat& radiance, double exposure) {
  cv::Mat out;
  radiance.convertTo(out, CV_8UC3, 255.0 * exposure);
  return out;
}

// Pixels whose grey level lies in 10..245 (inside the circle only when `mask` is given).
inline int DetailPixels(const cv::Mat& bgr, const cv::Mat& mask = cv::Mat()) {
  cv::Mat g;
  cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
  cv::Mat in = (g >= 10) & (g <= 245);
  if (!mask.empty()) in &= mask;
  return cv::countNonZero(in);
}

struct Bracket {
  FisheyeLens lens;
  std::vector<cv::Mat> images;  // dark, middle, bright; the dark and bright ones turned
  cv::Mat rotationDark, rotationBright;
};

// Middle exposure unturned; the dark and bright ones turned by `degrees` about two axes.
inline Bracket MakeBracket(double degrees, uint32_t seed = 7) {
  Bracket b;
  const cv::Mat scene = SceneRadiance(seed);
  const cv::Mat I = cv::Mat::eye(3, 3, CV_64F);
  b.rotationDark = RotationAbout(cv::Vec3d(0.3, 1.0, 0.2), degrees);
  b.rotationBright = RotationAbout(cv::Vec3d(1.0, -0.4, 0.1), degrees);
  const cv::Mat mid = RenderRadiance(scene, b.lens, I);
  const cv::Mat dark = RenderRadiance(scene, b.lens, b.rotationDark);
  const cv::Mat bright = RenderRadiance(scene, b.lens, b.rotationBright);
  b.images = {Expose(dark, 0.25), Expose(mid, 1.0), Expose(bright, 4.0)};
  return b;
}

// A two-lens frame of 2 size x size: the lenses side by side, the second looking backwards,
// each exposure turned by `degrees` as in MakeBracket (about the first lens's frame).
struct DualBracket {
  int size = 0;
  std::vector<cv::Mat> images;  // dark, middle, bright
  std::string offset;
};

inline DualBracket MakeDualBracket(int size, double degrees, uint32_t seed = 7) {
  DualBracket b;
  b.size = size;
  FisheyeLens lens;
  lens.size = size;
  lens.cx = lens.cy = (size - 1) / 2.f;
  lens.radius = size / 2.f;
  const cv::Mat scene = SceneRadiance(seed);
  const cv::Mat back = RotationAbout(cv::Vec3d(0, 1, 0), 180.0);
  const cv::Mat turns[3] = {RotationAbout(cv::Vec3d(0.3, 1.0, 0.2), degrees),
                            cv::Mat::eye(3, 3, CV_64F),
                            RotationAbout(cv::Vec3d(1.0, -0.4, 0.1), degrees)};
  const double exposure[3] = {0.25, 1.0, 4.0};
  for (int k = 0; k < 3; ++k) {
    cv::Mat frame(size, 2 * size, CV_8UC3);
    Expose(RenderRadiance(scene, lens, turns[k]), exposure[k]).copyTo(frame.colRange(0, size));
    Expose(RenderRadiance(scene, lens, turns[k] * back), exposure[k])
        .copyTo(frame.colRange(size, 2 * size));
    b.images.push_back(frame);
  }
  char text[256];
  std::snprintf(text, sizeof(text),
                "2_%.3f_%.3f_%.3f_0.000_0.000_0.000_%.3f_%.3f_%.3f_180.000_0.000_0.000_%d_%d_259",
                lens.radius, lens.cx, lens.cy, lens.radius, lens.cx + size, lens.cy, 2 * size,
                size);
  b.offset = text;
  return b;
}

}  // namespace hdr_test
