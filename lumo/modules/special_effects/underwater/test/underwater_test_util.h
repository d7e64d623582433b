// Shared by the underwater tests: synthetic underwater frames, probes that open the protected
// steps, log capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "underwater/underwater_correction_cpu_v2.h"
#include "underwater/underwater_correction_metal_v2.h"
#include "underwater/underwater_correction_simd_v2.h"

namespace lumo {
namespace uw_test {

// A blue-green frame with little red: smooth gradients, a bright patch of haze, seeded noise.
inline cv::Mat UnderwaterBgr(int w, int h, uint64_t seed) {
  cv::Mat bgr(h, w, CV_8UC3);
  cv::RNG rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double gx = static_cast<double>(x) / w, gy = static_cast<double>(y) / h;
      const double haze = std::exp(-((gx - 0.7) * (gx - 0.7) + (gy - 0.3) * (gy - 0.3)) * 8.0);
      const double b = 90 + 80 * gx + 60 * haze + rng.gaussian(6);
      const double g = 70 + 60 * gy + 50 * haze + rng.gaussian(6);
      const double r = 15 + 25 * gx * gy + 20 * haze + rng.gaussian(4);
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(b), cv::saturate_cast<uchar>(g),
                                          cv::saturate_cast<uchar>(r));
    }
  }
  return bgr;
}

inline cv::Mat UnderwaterBgra(int w, int h, uint64_t seed) {
  cv::Mat bgra;
  cv::cvtColor(UnderwaterBgr(w, h, seed), bgra, cv::COLOR_BGR2BGRA);
  return bgra;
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

// The CPU back end with its protected steps opened.
class CpuProbe : public UnderwaterCorrectionCpuV2 {
 public:
  CpuProbe(int w, int h) { SetFrameSize(w, h); }
  using UnderwaterCorrectionBase::BrightenTable;
  using UnderwaterCorrectionBase::MorphologyWindow;
  using UnderwaterCorrectionBase::SampledMeans;
  using UnderwaterCorrectionBase::SmoothAirlight;
  using UnderwaterCorrectionBase::Weights;
  void SetGamma(float g) { gamma_ = g; }
};

// The four-channel routines on their own.
class SimdProbe : public UnderwaterCorrectionSimdV2 {
 public:
  SimdProbe(int w, int h) { SetFrameSize(w, h); }
  aError ProcessImage(const cv::Mat&, cv::Mat&) override { return aError(); }
  aError ProcessVideoFrame(const cv::Mat&, cv::Mat&) override { return aError(); }
  using UnderwaterCorrectionBase::BrightenTable;
  using UnderwaterCorrectionBase::SampledMeans;
  using UnderwaterCorrectionBase::Weights;
};

}  // namespace uw_test
}  // namespace lumo
