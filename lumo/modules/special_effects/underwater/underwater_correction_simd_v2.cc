/*
 * Runs the four-channel CPU passes on a corrector's own state by handing each call to the shared
 * stage functions or to the base class. Two members live from frame to frame: gamma_ carries the
 * brightening and airlight_ the light, so frames of one stream should pass through one object in
 * order. The two compensation methods check for CV_8UC4 first and, on another type, log and return
 * with the output and state untouched.
 */
#include "underwater/underwater_correction_simd_v2.h"

#include "logging/llog.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_simd_v2";

// The line comes in as an argument because __LINE__ written here would name this helper instead of
// the failed check.
void LogCheck(const char* function, const char* condition, int line) {
  vlm::LLogMessage(kFile, function, line, vlm::LOG_LEVEL_E).stream()
      << "lumo: " << function << ": " << condition;
}

}  // namespace

void UnderwaterCorrectionSimdV2::ChannelCompensateBrighten(const cv::Mat& in, cv::Mat& out,
                                                           int bi) {
  if (in.type() != CV_8UC4) {
    LogCheck("ChannelCompensateBrighten", "CV_8UC4 != in_img.type()", __LINE__);
    return;
  }
  // The stage returns false when the channel means rule compensation out; out is then a plain copy
  // of in and gamma_ keeps its value.
  compensation_skipped_ = !underwater::CompensateBrightenBgra(coeffs_, params_.strength, smoothing_,
                                                              in, out, bi, &gamma_);
}

void UnderwaterCorrectionSimdV2::ChannelCompensateBgraSimd(const cv::Mat& src, cv::Mat& dst,
                                                           float mean_b, float mean_g,
                                                           float mean_r, int bi) {
  if (src.type() != CV_8UC4) {
    LogCheck("ChannelCompensateBgraSimd", "CV_8UC4 != src.type()", __LINE__);
    return;
  }
  // Weights divides by mean_b, mean_g and 255 - mean_r, so the caller must pass blue and green
  // means above 0 and a red mean below 255.
  underwater::ChannelCompensateBgra(coeffs_, params_.strength, smoothing_, src, dst, mean_b, mean_g,
                                    mean_r, bi, &gamma_);
}

cv::Mat UnderwaterCorrectionSimdV2::DarkChannel(const cv::Mat& img) {
  return UnderwaterCorrectionBase::DarkChannel(img);  // channels 0 to 2 of four: alpha ignored
}

cv::Vec3f UnderwaterCorrectionSimdV2::AtmosphericLight(const cv::Mat& img, const cv::Mat& grey,
                                                       const cv::Mat& dark) {
  return UnderwaterCorrectionBase::AtmosphericLight(img, grey, dark);
}

cv::Mat UnderwaterCorrectionSimdV2::TransmissionMap(const cv::Mat& img, cv::Vec3f A) {
  return underwater::TransmissionMapBlocks(img, A, coeffs_.haze_omega);
}

void UnderwaterCorrectionSimdV2::HazeTransmissionMapCalc(const cv::Mat& in, cv::Mat& t) {
  // The frames here are always laid out B, G, R, A (blue index 0), whatever the caller's
  // format was before conversion.
  const aError err = underwater::HazeTransmissionBgra(coeffs_, cv::Size(small_width_, small_height_),
                                                      smoothing_, in, t, &airlight_);
  // The method returns nothing, so an error leaves only through ForwardError.
  if (err.code != kErrOk) ForwardError(err, kFile, __LINE__);
}

}  // namespace lumo
