// A two-lens camera made up for tests and benchmarks: one smooth scene on the sphere, two
// 200-degree equidistant fisheye lenses looking at longitudes 0 (left) and π (right), their
// rendered frames and their fisheye-to-sphere maps.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>
#include <opencv2/core.hpp>

#include "kerfabase/parallel_rows.h"

namespace fisheye_scene {

constexpr double kHalfFov = 100.0 * CV_PI / 180.0;

// A lens looks along `axis`; `right` and `down` span its image plane. z is the north pole.
struct Lens {
  cv::Vec3d axis, right, down;
};
inline const Lens kLeft{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
inline const Lens kRight{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};

inline cv::Vec3d Direction(int row, int col, int width, int height) {
  const double theta = row * CV_PI / height, phi = col * 2 * CV_PI / width;
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

// B, G, R of the scene in a direction.
inline cv::Vec3d Scene(const cv::Vec3d& d) {
  return {120 + 45 * d[0] + 25 * d[2] + 10 * std::sin(3 * d[1]),
          110 + 35 * d[1] - 20 * d[2] + 12 * std::cos(2 * d[0] + d[2]),
          100 + 30 * d[0] * d[1] + 40 * d[2]};
}

// Normalised image position of a direction, or (-1, -1) where the lens does not see it.
inline cv::Vec2f Project(const Lens& lens, const cv::Vec3d& d) {
  const double alpha = std::acos(std::max(-1.0, std::min(1.0, d.dot(lens.axis))));
  if (alpha > kHalfFov) return {-1, -1};
  const double x = d.dot(lens.right), y = d.dot(lens.down);
  const double n = std::sqrt(x * x + y * y);
  const double r = 0.5 * alpha / kHalfFov;
  if (n < 1e-12) return {0.5f, 0.5f};
  return {static_cast<float>(0.5 + r * x / n), static_cast<float>(0.5 + r * y / n)};
}

// The lens's BGR frame, size × size, the scene times `gain`; black outside the image circle.
inline cv::Mat RenderLens(const Lens& lens, double gain, int size) {
  cv::Mat image(size, size, CV_8UC3, cv::Scalar::all(0));
  kerfa::ParallelRows(0, size, 8, [&](int begin, int end) {
    for (int y = begin; y < end; ++y)
      for (int x = 0; x < size; ++x) {
        const double u = static_cast<double>(x) / size - 0.5,
                     v = static_cast<double>(y) / size - 0.5;
        const double r = std::sqrt(u * u + v * v);
        if (r > 0.5) continue;
        const double alpha = r / 0.5 * kHalfFov, psi = std::atan2(v, u);
        const cv::Vec3d d =
            std::cos(alpha) * lens.axis +
            std::sin(alpha) * (std::cos(psi) * lens.right + std::sin(psi) * lens.down);
        const cv::Vec3d c = gain * Scene(d);
        image.at<cv::Vec3b>(y, x) =
            cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                      cv::saturate_cast<uchar>(c[2]));
      }
  });
  return image;
}

// Direction's sines and cosines come once per row and column: the same values, without four
// calls per pixel.
inline cv::Mat SphereMap(const Lens& lens, int width, int height) {
  cv::Mat map(height, width, CV_32FC2);
  std::vector<double> cos_phi(width), sin_phi(width);
  for (int j = 0; j < width; ++j) {
    const double phi = j * 2 * CV_PI / width;
    cos_phi[j] = std::cos(phi);
    sin_phi[j] = std::sin(phi);
  }
  kerfa::ParallelRows(0, height, 8, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const double theta = i * CV_PI / height;
      const double st = std::sin(theta), ct = std::cos(theta);
      cv::Vec2f* row = map.ptr<cv::Vec2f>(i);
      for (int j = 0; j < width; ++j)
        row[j] = Project(lens, cv::Vec3d(st * cos_phi[j], st * sin_phi[j], ct));
    }
  });
  return map;
}

}  // namespace fisheye_scene
