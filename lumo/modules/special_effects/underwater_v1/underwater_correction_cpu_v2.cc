#include "underwater_v1/underwater_correction_cpu_v2.h"

#include "logging/llog.h"

namespace lumo {

aError UnderwaterCorrectionCpuV2::Init(int width, int height) {
  width_ = width;
  height_ = height;
  quarter_width_ = static_cast<int>(static_cast<float>(width) * 0.25f);
  quarter_height_ = static_cast<int>(static_cast<float>(height) * 0.25f);
  initialized_ = true;
  return aError();
}

aError UnderwaterCorrectionCpuV2::Frame(const cv::Mat& in) {
  if (!initialized_) return aError(kErrUninited, "!initialized_", "lumo");
  if (eof_) return aError(kErrEof, "", "lumo");
  if (in.data == nullptr || in.total() == 0) {
    eof_ = true;
    return aError(kErrEof, "", "lumo");
  }
  vlm::LLogMessage("underwater_correction_cpu_v2", "ProcessFrame", __LINE__, vlm::LOG_LEVEL_E).stream()
      << "lumo: version-2 stages are not available in this build";
  return aError(kErrNotImplement, "version-2 stages not available", "lumo");
}

aError UnderwaterCorrectionCpuV2::ProcessImage(const cv::Mat& in, cv::Mat&) { return Frame(in); }

aError UnderwaterCorrectionCpuV2::ProcessVideoFrame(const cv::Mat& in, cv::Mat&) { return Frame(in); }

}  // namespace lumo
