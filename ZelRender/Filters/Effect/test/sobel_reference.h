// The CPU picture the Sobel and sketch filters must draw, for the filter tests and the window
// tests of the renderer that end a chain with one of them.
#pragma once

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace filter_test {

// Luminance as the grey pass stores it, then the Sobel magnitude of it, clamped to 0-255; RGBA
// in, RGBA out.
inline cv::Mat SobelReference(const cv::Mat& rgba, float strength, bool sketch) {
  cv::Mat grey(rgba.size(), CV_32F);
  for (int y = 0; y < rgba.rows; y++) {
    for (int x = 0; x < rgba.cols; x++) {
      const cv::Vec4b p = rgba.at<cv::Vec4b>(y, x);
      grey.at<float>(y, x) = std::round(0.2125f * p[0] + 0.7154f * p[1] + 0.0721f * p[2]) / 255.0f;
    }
  }
  cv::Mat gx, gy, mag;
  cv::Sobel(grey, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(grey, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::magnitude(gx, gy, mag);
  mag *= strength;
  cv::min(cv::max(mag, 0.0), 1.0, mag);
  if (sketch) mag = 1.0 - mag;
  cv::Mat m8;
  mag.convertTo(m8, CV_8U, 255.0);
  cv::Mat out;
  cv::merge(std::vector<cv::Mat>{m8, m8, m8, cv::Mat(m8.size(), CV_8U, cv::Scalar(255))}, out);
  return out;
}

}  // namespace filter_test
