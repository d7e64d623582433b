// Synthetic fixtures shared by the demosaic tests and the benchmark.
#pragma once

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "isp/demosaic.h"

namespace lumo {
namespace isp {
namespace testing_util {

// A 16-bit B, G, R scene: smooth colour gradients, a few sharp-edged shapes and fine stripes.
inline cv::Mat SyntheticScene(int rows, int cols) {
  cv::Mat img(rows, cols, CV_32FC3);
  for (int y = 0; y < rows; ++y) {
    cv::Vec3f* p = img.ptr<cv::Vec3f>(y);
    for (int x = 0; x < cols; ++x) {
      const float u = float(x) / cols, v = float(y) / rows;
      p[x] = cv::Vec3f(0.2f + 0.5f * u * v, 0.3f + 0.4f * std::sin(3.f * u + 2.f * v) * 0.5f + 0.2f,
                       0.25f + 0.5f * (1.f - u) * (0.5f + 0.5f * std::cos(4.f * v)));
    }
  }
  for (int k = 0; k < 6; ++k) {
    const cv::Point centre(cols * (k + 1) / 7, rows * ((k % 3) + 1) / 4);
    cv::circle(img, centre, std::max(3, std::min(rows, cols) / 12),
               cv::Scalar(0.1 + 0.13 * k, 0.8 - 0.1 * k, 0.5 + 0.07 * (k % 2)), cv::FILLED,
               cv::LINE_AA);
  }
  cv::rectangle(img, cv::Rect(cols / 10, rows * 3 / 5, cols / 3, rows / 12),
                cv::Scalar(0.9, 0.9, 0.9), cv::FILLED);
  cv::Mat out;
  img.convertTo(out, CV_16UC3, 60000.0);
  return out;
}

// The raw frame that a B, G, R image gives under a raw type, through the demosaicer's own mosaic.
inline cv::Mat Mosaic(const cv::Mat& bgr, vlm::RAWTYPE raw_type) {
  auto d = Demosaic::Create(raw_type, 65535.f, Demosaic::LINEAR, Demosaic::OUTPUT_BGR);
  cv::Mat raw(bgr.size(), CV_16UC1);
  d->impl()->mosaic(bgr, raw);
  return raw;
}

inline double Psnr(const cv::Mat& a, const cv::Mat& b, int margin) {
  const cv::Rect inner(margin, margin, a.cols - 2 * margin, a.rows - 2 * margin);
  return cv::PSNR(a(inner), b(inner), 65535.0);
}

}  // namespace testing_util
}  // namespace isp
}  // namespace lumo
