// Shared by the single-image HDR tests: synthetic frames and a base whose abstract slots are
// filled, so the shared steps can be driven on their own.
#pragma once

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "HDR/single_image_hdr_base.h"

namespace lumo {
namespace sihdr_test {

class TestBase : public singleImageHdrBase {
 public:
  aError hdrImage(const cv::Mat&, cv::Mat&) override { return aError(); }
  aError hdrVideoFrame(const cv::Mat&, cv::Mat&) override { return aError(); }
  std::vector<cv::Mat>& mutableImages() { return images_; }
};

// A BGR frame with a dark-to-bright ramp, coloured patches and seeded noise; `seed` also
// shifts the picture so consecutive frames differ.
inline cv::Mat MakeBgrFrame(int width, int height, int seed) {
  cv::Mat frame(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = ((x + 7 * seed) * 255 / std::max(1, width - 1)) % 256;
      const int w = (y * 255) / std::max(1, height - 1);
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(v / 2 + w / 4),
                                            static_cast<uchar>(v / 3 + w / 3),
                                            static_cast<uchar>((v + w) / 2));
    }
  }
  cv::rectangle(frame, cv::Rect(width / 8, height / 8, width / 6, height / 6),
                cv::Scalar(20, 40, 200), cv::FILLED);
  cv::rectangle(frame, cv::Rect(width / 2, height / 2, width / 5, height / 5),
                cv::Scalar(128, 128, 128), cv::FILLED);
  cv::Mat noise(height, width, CV_8UC3);
  cv::RNG rng(static_cast<uint64_t>(1234 + seed));
  rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
  cv::add(frame, noise, frame);
  return frame;
}

inline cv::Mat ToFormat(const cv::Mat& bgr, ePixelFormat format) {
  cv::Mat out;
  if (format == BGRA32) {
    cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
    // A varying alpha shows whether it is passed through.
    for (int y = 0; y < out.rows; ++y)
      for (int x = 0; x < out.cols; ++x) out.at<cv::Vec4b>(y, x)[3] = static_cast<uchar>((x + y) % 251);
  } else if (format == YUV420) {
    cv::cvtColor(bgr, out, cv::COLOR_BGR2YUV_I420);
  } else {
    out = bgr.clone();
  }
  return out;
}

inline double MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  double m = 0.0;
  cv::minMaxLoc(d.reshape(1), nullptr, &m);
  return m;
}

inline double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar s = cv::mean(d);
  double sum = 0.0;
  for (int k = 0; k < a.channels(); ++k) sum += s[k];
  return sum / a.channels();
}

}  // namespace sihdr_test
}  // namespace lumo
