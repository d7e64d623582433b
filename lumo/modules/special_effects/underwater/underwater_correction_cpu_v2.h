// The CPU back end: the caller's frame in B, G, R, the base stages, the merged LUT, and back.
#pragma once

#include <opencv2/core.hpp>

#include "underwater/underwater_correction_base.h"

namespace lumo {

class UnderwaterCorrectionCpuV2 : public UnderwaterCorrectionBase {
 public:
  ~UnderwaterCorrectionCpuV2() override;
  // A still image: starts without the smoothing of earlier frames.
  aError ProcessImage(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessFrame(const cv::Mat& in, cv::Mat& out);

 private:
  cv::Mat bgr_;  // kept so its storage is reused
};

}  // namespace lumo
