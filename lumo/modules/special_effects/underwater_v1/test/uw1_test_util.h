// Shared by the first-generation underwater tests: synthetic underwater frames, log capture,
// channel means.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace lumo {
namespace uw1_test {

// A blue-green frame with little red: gradients, a bright haze patch, seeded noise.
inline cv::Mat UnderwaterBgra(int w, int h, uint64_t seed) {
  cv::Mat bgra(h, w, CV_8UC4);
  cv::RNG rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double gx = static_cast<double>(x) / w, gy = static_cast<double>(y) / h;
      const double haze = std::exp(-((gx - 0.7) * (gx - 0.7) + (gy - 0.3) * (gy - 0.3)) * 8.0);
      const double b = 90 + 80 * gx + 50 * haze + rng.gaussian(5);
      const double g = 70 + 70 * gy + 40 * haze + rng.gaussian(5);
      const double r = 15 + 30 * gx * gy + 15 * haze + rng.gaussian(3);
      bgra.at<cv::Vec4b>(y, x) = cv::Vec4b(cv::saturate_cast<uchar>(b), cv::saturate_cast<uchar>(g),
                                           cv::saturate_cast<uchar>(r), 255);
    }
  }
  return bgra;
}

// Mean blue minus mean red of an 8-bit BGR(A) image: the size of the cast.
inline double Cast(const cv::Mat& img) {
  const cv::Scalar m = cv::mean(img);
  return m[0] - m[2];
}

inline std::string CapturedLog(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  body();
  std::string text = ::testing::internal::GetCapturedStdout();
  return text + ::testing::internal::GetCapturedStderr();
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace uw1_test
}  // namespace lumo
