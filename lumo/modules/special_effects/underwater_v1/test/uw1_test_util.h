// Shared by the first-generation underwater tests: synthetic underwater frames, log capture,
// channel means.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "underwater/test/effects_test_util.h"

namespace lumo {
namespace uw1_test {

using effects_test::CapturedLog;
using effects_test::Contains;

// A blue-green frame with little red: gradients, a bright haze patch, seeded noise.
inline cv::Mat UnderwaterBgra(int w, int h, uint64_t seed) {
  return effects_test::UnderwaterFrame(w, h, seed, {90, 80, 50, 5, 70, 70, 40, 5, 15, 30, 15, 3});
}

// Mean blue minus mean red of an 8-bit BGR(A) image: the size of the cast.
inline double Cast(const cv::Mat& img) {
  const cv::Scalar m = cv::mean(img);
  return m[0] - m[2];
}

}  // namespace uw1_test
}  // namespace lumo
