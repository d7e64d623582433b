/*
 * Runs the version-2 colour stages on BGRA frames by handing packed pixels to the shared routines
 * in `underwater`. Both compensation calls check the frame type first, then pass the same weights,
 * smoothing and brightening exponent, so a frame sent through either one continues the same
 * carried state. The haze estimate carries its own airlight from call to call.
 */
#include "underwater_v1/underwater_correction_simd_v2.h"

#include "Utils/aerror.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_simd_v2";
constexpr float kStrength = 1.0f;

bool IsBgra(const cv::Mat& m, const char* function, const char* condition, int line) {
  if (m.type() == CV_8UC4) return true;
  GuardFailed(kErrInvalidParam, function, condition, kFile, line);  // logged; no result to give
  return false;
}

// The passes walk the pixels by flat index.
cv::Mat Packed(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

}  // namespace

underwater::CorrectionCoefficients UnderwaterCorrectionSimdV2::PlayerCoefficients() {
  underwater::CorrectionCoefficients c;
  c.red_from_green = 1.3f;
  c.red_from_blue = -0.4f;
  c.green_from_blue = -0.3f;
  c.blue_from_green = 0.6f;
  return c;
}

void UnderwaterCorrectionSimdV2::ChannelCompensate(const cv::Mat& in, cv::Mat& out) {
  if (!IsBgra(in, "ChannelCompensate", "CV_8UC4 != in_img.type()", __LINE__)) return;
  // The shared call's result is negated to give the skipped flag. A frame of another type has
  // already returned above, so the flag then still describes the previous frame.
  compensation_skipped_ = !underwater::CompensateBrightenBgra(coeffs_, kStrength, smoothing_,
                                                              Packed(in), out, 0, &stage_gamma_);
}

void UnderwaterCorrectionSimdV2::ChannelCompensateBgraSimd(const cv::Mat& in, cv::Mat& out,
                                                           float mean_b, float mean_g,
                                                           float mean_r) {
  if (!IsBgra(in, "ChannelCompensateBgraSimd", "CV_8UC4 != src.type()", __LINE__)) return;
  underwater::ChannelCompensateBgra(coeffs_, kStrength, smoothing_, Packed(in), out, mean_b, mean_g,
                                    mean_r, 0, &stage_gamma_);
}

void UnderwaterCorrectionSimdV2::HazeTransmissionMapCalc(const cv::Mat& in, cv::Mat& t) {
  // The airlight goes in by pointer because its smoothing continues from the previous estimate.
  // Failure arrives as an error code and is forwarded, since the method itself returns nothing.
  const aError err = underwater::HazeTransmissionBgra(
      coeffs_, cv::Size(quarter_width_, quarter_height_), smoothing_, Packed(in), t, &airlight_);
  if (err.code != kErrOk) ForwardError(err, kFile, __LINE__);
}

}  // namespace lumo
