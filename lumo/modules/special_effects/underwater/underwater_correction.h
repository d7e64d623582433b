// Underwater colour correction as callers see it: open by compute type (CPU or Metal), set the
// pixel format, LUT file and parameters, then one call per video frame.
//
//   lumo::UnderwaterCorrection uw;
//   uw.Open(1920, 960, lumo::CPU);
//   uw.SetPixelFormat(lumo::BGRA32);
//   uw.SetParams({1.0f, 0.5f});
//   while (uw.ProcessVideoFrame(frame, out).code == -20) {}  // Metal answers -20 once
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "underwater/underwater_correction_base.h"

namespace lumo {

class UnderwaterCorrection {
 public:
  static bool IsComputeTypeSupport(eComputeType type);

  aError Open(int width, int height, eComputeType type);
  void SetPixelFormat(ePixelFormat format);
  aError SetLutFilePath(std::string path);
  void SetParams(underwater::UnderWaterCorrectionParams params);
  void GetVideoModeParams(float& gamma, cv::Vec3f& airlight);
  void SetVideoModeParams(float gamma, const cv::Vec3f& airlight);
  void ResetEOF();
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out);
  aError ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out);

 private:
  std::shared_ptr<UnderwaterCorrectionBase> impl_;
  eComputeType compute_type_ = CPU;
};

}  // namespace lumo
