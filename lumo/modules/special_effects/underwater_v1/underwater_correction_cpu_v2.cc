/*
 * Runs the version-2 correction on one frame at a time. ProcessImage and ProcessVideoFrame both
 * lead to ProcessFrame, which turns standard exceptions into an error code around Frame, where the
 * checks and stages are. stage_gamma_ and airlight_ are passed to the stages by pointer and kept
 * from frame to frame, so the frames of a stream must come in order. Init must come first.
 */
#include "underwater_v1/underwater_correction_cpu_v2.h"

#include <exception>

#include "Utils/cvt_color.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_cpu_v2";

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

aError Refuse(int line, const char* what) {
  vlm::LLogMessage(kFile, "ProcessFrame", line, vlm::LOG_LEVEL_E).stream() << "lumo: " << what;
  return aError(kErrInvalidParam, what, "lumo");
}

}  // namespace

// The base Init isn't called, so the tone tables and histograms stay empty; the code here doesn't
// use them.
aError UnderwaterCorrectionCpuV2::Init(int width, int height) {
  SetVersion2Sizes(width, height);
  initialized_ = true;
  return aError();
}

aError UnderwaterCorrectionCpuV2::ProcessImage(const cv::Mat& in, cv::Mat& out) {
  stage_gamma_ = 0.0f;
  airlight_ = cv::Vec3f(0.0f, 0.0f, 0.0f);
  return ProcessFrame(in, out);
}

aError UnderwaterCorrectionCpuV2::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return ProcessFrame(in, out);
}

aError UnderwaterCorrectionCpuV2::ProcessFrame(const cv::Mat& in, cv::Mat& out) {
  try {
    return Frame(in, out);
  } catch (const std::exception& e) {
    vlm::LLogMessage(kFile, "ProcessFrame", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "lumo: " << e.what();
    return aError(kErrException, "", "lumo");
  }
}

aError UnderwaterCorrectionCpuV2::BlendLut(cv::Mat& img) {
  // Without a LUT the image stays unchanged and the call counts as a success.
  if (!lut_ || lut_->empty()) return aError();
  // Rebuilt per frame (35,937 nodes, little beside a frame), so a table changed in place counts.
  const LUT3d<unsigned char> merged =
      underwater::IdentityLut(lut_->range(), lut_->step()).MergeParallel(*lut_, strength_);
  return merged.Apply(img, img);
}

aError UnderwaterCorrectionCpuV2::Frame(const cv::Mat& in, cv::Mat& out) {
  if (!initialized_) {
    vlm::LLogMessage(kFile, "ProcessFrame", __LINE__, vlm::LOG_LEVEL_E).stream()
        << "lumo: !initialized_";
    return aError(kErrUninited, "!initialized_", "lumo");
  }
  if (IsEmpty(in)) {
    eof_ = true;
    return aError(kErrEof, "", "lumo");
  }
  if (eof_) return aError(kErrEof, "", "lumo");
  // The input is known to be non-empty here, so passing false only lets an empty output through; a
  // non-empty one must still match the frame size.
  LUMO_RETURN_IF_ERROR(CheckParam(in, out, false));
  if (!MatchesPixelFormat(in)) return Refuse(__LINE__, "input type doesn't match the pixel format");
  // The haze estimate needs a quarter-size image of at least one pixel.
  if (quarter_width_ < 1 || quarter_height_ < 1) return Refuse(__LINE__, "frame too small");
  LUMO_RETURN_IF_ERROR(ConvertImageFormat(in, pixel_format_, BGR24, bgr_, false, FULL, BT601));
  if (!bgr_.isContinuous()) bgr_ = bgr_.clone();
  cv::Mat work;
  // work is converted to the output even when this returns false, so the result relies on
  // ChannelCompensate filling it in both cases. Only the later stages are skipped.
  compensation_skipped_ = !underwater::ChannelCompensate(coeffs_, bgr_, work);
  if (!compensation_skipped_) {
    underwater::AutoBrighten(coeffs_, strength_, smoothing_, work, &stage_gamma_);
    underwater::HazeRemove(coeffs_, cv::Size(quarter_width_, quarter_height_), smoothing_, work,
                           &airlight_);
    LUMO_RETURN_IF_ERROR(BlendLut(work));
  }
  return ConvertImageFormat(work, BGR24, pixel_format_, out, false, FULL, BT601);
}

}  // namespace lumo
