// The player's underwater corrector as callers see it: Open picks the implementation by
// compute type (1 CPU, 3 Metal) and algorithm version (1: first generation), then every call
// goes to it.
//
//   lumo::UnderwaterCorrection2 uw;
//   uw.Open(1920, 1080, lumo::CPU, lumo::UnderwaterCorrection2::kVersion1);
//   uw.SetPixelFormat(lumo::BGRA32);
//   while (uw.ProcessVideoFrame(frame, out).code == -20) {}  // Metal runs one frame behind
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "underwater_v1/underwater_correction_base.h"

namespace lumo {

class UnderwaterCorrection2 {
 public:
  enum AlgVer : int { kVersion1 = 1, kVersion2 = 2 };

  static bool IsComputeTypeSupport(eComputeType type);

  aError Open(int width, int height, eComputeType type, AlgVer version);
  void SetPixelFormat(ePixelFormat format);
  aError SetLutFilePath(std::string path);
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out);
  aError ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out);

  // Drops the implementation, so that the next Open builds a new one.
  void Close() { impl_.reset(); }
  const std::shared_ptr<UnderwaterCorrectionBase>& impl() const { return impl_; }

 private:
  std::shared_ptr<UnderwaterCorrectionBase> impl_;
  int compute_type_ = CPU;
  int version_ = kVersion1;
};

}  // namespace lumo
