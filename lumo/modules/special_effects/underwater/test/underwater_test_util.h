// Shared by the underwater tests: synthetic underwater frames, probes that open the protected
// steps, log capture (the frames and capture from effects_test_util.h).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "underwater/test/effects_test_util.h"
#include "underwater/underwater_correction_cpu_v2.h"
#include "underwater/underwater_correction_metal_v2.h"
#include "underwater/underwater_correction_simd_v2.h"

namespace lumo {
namespace uw_test {

using effects_test::CapturedLog;
using effects_test::Contains;

// A blue-green frame with little red: smooth gradients, a bright patch of haze, seeded noise.
inline cv::Mat UnderwaterBgra(int w, int h, uint64_t seed) {
  return effects_test::UnderwaterFrame(w, h, seed, {90, 80, 60, 6, 70, 60, 50, 6, 15, 25, 20, 4});
}

inline cv::Mat UnderwaterBgr(int w, int h, uint64_t seed) {
  cv::Mat bgr;
  cv::cvtColor(UnderwaterBgra(w, h, seed), bgr, cv::COLOR_BGRA2BGR);
  return bgr;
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
  void SetSmoothing(float s) { smoothing_ = s; }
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
  void SetSmoothing(float s) { smoothing_ = s; }
};

}  // namespace uw_test
}  // namespace lumo
