// The player's four-channel version-2 routines. Its channel compensation is the older form:
// blue at channel 0, red at 2 and fixed weights, running the shared fused compensation and
// brightening of underwater_stages.h. Abstract: the version-2 Metal corrector derives from it.
#pragma once

#include <opencv2/core.hpp>

#include "underwater/underwater_stages.h"
#include "underwater_v1/underwater_correction_base.h"

namespace lumo {

class UnderwaterCorrectionSimdV2 : public UnderwaterCorrectionBase {
 public:
  // The player's weights red-from-green 1.3, red-from-blue -0.4, green-from-blue -0.3 and
  // blue-from-green 0.6; the rest are the version-2 defaults.
  static underwater::CorrectionCoefficients PlayerCoefficients();

  // A CV_8UC4 BGRA frame: copied unchanged (and the skipped flag set) when its sampled means
  // skip the compensation, else compensated and brightened into `out`.
  void ChannelCompensate(const cv::Mat& in, cv::Mat& out);
  void ChannelCompensateBgraSimd(const cv::Mat& in, cv::Mat& out, float mean_b, float mean_g,
                                 float mean_r);

  // The haze estimate of a compensated BGRA frame at the quarter size: updates the smoothed
  // airlight and leaves the guided-filtered transmission map in `t`.
  void HazeTransmissionMapCalc(const cv::Mat& in, cv::Mat& t);

  bool compensation_skipped() const { return compensation_skipped_; }
  cv::Vec3f airlight() const { return airlight_; }
  float brighten_gamma() const { return stage_gamma_; }

 protected:
  underwater::CorrectionCoefficients coeffs_ = PlayerCoefficients();
  float stage_gamma_ = 0.0f;  // brightening exponent carried between video frames
  cv::Vec3f airlight_{0.0f, 0.0f, 0.0f};
  bool compensation_skipped_ = false;
};

}  // namespace lumo
