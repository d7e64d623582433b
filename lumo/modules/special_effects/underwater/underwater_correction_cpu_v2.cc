/*
 * Runs the whole correction on the CPU within one call, so each frame is delivered by the call
 * that brought it. ProcessImage clears the smoothing state and then shares ProcessFrame with
 * video. Init must have succeeded first.
 */
#include "underwater/underwater_correction_cpu_v2.h"

#include "Utils/cvt_color.h"

namespace lumo {

namespace {
constexpr const char* kFile = "underwater_correction_cpu_v2";
}  // namespace

UnderwaterCorrectionCpuV2::~UnderwaterCorrectionCpuV2() { bgr_.release(); }

aError UnderwaterCorrectionCpuV2::ProcessImage(const cv::Mat& in, cv::Mat& out) {
  gamma_ = 0.0f;
  airlight_ = cv::Vec3f(0.0f, 0.0f, 0.0f);
  return ProcessFrame(in, out);
}

aError UnderwaterCorrectionCpuV2::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return ProcessFrame(in, out);
}

aError UnderwaterCorrectionCpuV2::ProcessFrame(const cv::Mat& in, cv::Mat& out) {
  if (!initialized_) {
    GuardFailed(kErrUninited, "ProcessFrame", "!initialized_", kFile, __LINE__);
    return aError(kErrUninited, "", "lumo");
  }
  if (in.data == nullptr || in.total() == 0) {
    // An empty frame ends the stream: later frames also get kErrEof until ResetEOF clears the
    // flag.
    eof_ = true;
    return aError(kErrEof, "", "lumo");
  }
  if (eof_) return aError(kErrEof, "", "lumo");
  LUMO_RETURN_IF_ERROR(CheckParam(in, out, false));
  LUMO_RETURN_IF_ERROR(CheckFrameLayout(in, "ProcessFrame"));
  LUMO_RETURN_IF_ERROR(ConvertImageFormat(in, pixel_format_, BGR24, bgr_, false, FULL, BT601));
  if (!bgr_.isContinuous()) bgr_ = bgr_.clone();
  ChannelCompensate(bgr_, out);
  // A skipped compensation also skips brightening, haze removal and the LUT; out is just converted
  // back to the caller's format.
  if (compensation_skipped_) {
    LUMO_RETURN_IF_ERROR(ConvertImageFormat(out, BGR24, pixel_format_, out, false, FULL, BT601));
    return aError();
  }
  AutoBrighten(out);
  HazeRemove(out);
  // Must precede Apply, so that new parameters or a new file affect this frame.
  AdjustLut();
  merged_lut_.Apply(out, out);  // no table: the colours stay as they are
  LUMO_RETURN_IF_ERROR(ConvertImageFormat(out, BGR24, pixel_format_, out, false, FULL, BT601));
  return aError();
}

}  // namespace lumo
