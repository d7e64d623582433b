// The version-2 CPU corrector as the player opens it. Its initialisation stores the frame and
// quarter sizes only. Its frames need the version-2 stages, which live with subsystem 22's
// corrector and are not linked here yet: until then they answer -2.
#pragma once

#include "underwater_v1/underwater_correction_base.h"

namespace lumo {

class UnderwaterCorrectionCpuV2 : public UnderwaterCorrectionBase {
 public:
  aError Init(int width, int height) override;
  aError ProcessImage(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) override;

  bool initialized() const { return initialized_; }
  int quarter_width() const { return quarter_width_; }
  int quarter_height() const { return quarter_height_; }

 private:
  aError Frame(const cv::Mat& in);

  bool initialized_ = false;
};

}  // namespace lumo
