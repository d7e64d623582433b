// Colour equalisation of raw (16-bit, 3-channel) lens frames: constant per-lens gains from the
// brightness ratios of neighbouring lenses, refined per pixel towards the weighted blend.
// No shared state: separate instances may run at the same time.
#pragma once

#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"

namespace vlm {
namespace stitcher_ostra {

// Half-turn shift of an equirectangular image.
void panMap(const cv::Mat& src, cv::Mat& dst);

class ColorAdjustmentRaw : public ColorAdjustment {
 public:
  ColorAdjustmentRaw() = default;
  ~ColorAdjustmentRaw() override = default;

  void setAlphaAndMaps(const std::vector<cv::Mat>& maps,
                       const std::vector<cv::Mat>& alphas) override;
  using ColorAdjustment::getColorAlpha;
  void getColorAlpha(const std::vector<cv::Mat>& images, cv::Mat& colorAlpha,
                     int maxVal) override;

  const std::vector<cv::Mat>& weights() const { return eye2SphereAlpha; }
  const std::vector<cv::Mat>& masks() const { return alphaMask; }

  int rawParam = 0;  // set by the creator from its raw development parameters; not read here
};

}  // namespace stitcher_ostra
}  // namespace vlm
