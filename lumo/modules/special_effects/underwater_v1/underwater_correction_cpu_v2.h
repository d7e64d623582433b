// The version-2 CPU corrector as the player opens it. Its initialisation stores the frame and
// quarter sizes only. Its frames run the shared version-2 stages (channel compensation,
// brightening, quarter-size haze removal, blend toward the held LUT) in B, G, R.
#pragma once

#include <opencv2/core.hpp>

#include "underwater/underwater_stages.h"
#include "underwater_v1/underwater_correction_base.h"

namespace lumo {

class UnderwaterCorrectionCpuV2 : public UnderwaterCorrectionBase {
 public:
  aError Init(int width, int height) override;
  // A still image: starts without the smoothing of earlier frames.
  aError ProcessImage(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessFrame(const cv::Mat& in, cv::Mat& out);

  bool initialized() const { return initialized_; }
  int quarter_width() const { return quarter_width_; }
  int quarter_height() const { return quarter_height_; }
  bool compensation_skipped() const { return compensation_skipped_; }
  float brighten_gamma() const { return stage_gamma_; }
  cv::Vec3f airlight() const { return airlight_; }

 private:
  aError Frame(const cv::Mat& in, cv::Mat& out);
  aError BlendLut(cv::Mat& img);

  bool initialized_ = false;
  cv::Mat bgr_;  // the working image, kept so its storage is reused
  underwater::CorrectionCoefficients coeffs_;
  float strength_ = 1.0f;
  float stage_gamma_ = 0.0f;  // brightening exponent carried between video frames
  cv::Vec3f airlight_{0.0f, 0.0f, 0.0f};
  bool compensation_skipped_ = false;
};

}  // namespace lumo
