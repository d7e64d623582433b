// Colour equalisation between the lenses of a multi-lens camera: per lens a gain map on the
// output sphere (stacked in lens order as the colour alpha) that the template blenders apply as
// max(0, (v + maxVal) * g - maxVal) before blending.
//
// The CPU form drives process-wide fusion instances, one set per entry point; each set has its
// own mutex, so concurrent calls are serialised per entry point.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vlm {
namespace stitcher_ostra {

class ColorAdjustment {
 public:
  ColorAdjustment() = default;
  virtual ~ColorAdjustment() = default;

  void setSeamLinePos(const std::vector<float>& degrees);
  void setEye2SphereMap(const std::vector<cv::Mat>& maps);
  virtual void setEye2SphereAlpha(const std::vector<cv::Mat>& alphas);
  virtual void setAlphaAndMaps(const std::vector<cv::Mat>& maps,
                               const std::vector<cv::Mat>& alphas);

  // The colour alpha of the lens frames (one per map, projected onto the sphere here).
  virtual void getColorAlpha(const std::vector<cv::Mat>& images, cv::Mat& colorAlpha,
                             int maxVal);
  virtual void getColorAlpha(const std::vector<cv::Mat>& images, cv::Mat& colorAlpha,
                             cv::Mat& second, int maxVal);
  // The colour alpha of images already on the sphere at the maps' size; they are smoothed in
  // place. Bad counts or sizes are logged and leave colorAlpha unchanged.
  void getScaledColorAlpha(std::vector<cv::Mat>& scaled_images, cv::Mat& colorAlpha, int maxVal);

  static void getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask, int threads);
  static void getMaskFromMap(const cv::Mat& map, cv::Mat& mask, int threads);
  void getImages(const std::vector<cv::Mat>& images, std::vector<cv::Mat>& projected) const;

  const std::vector<float>& seamLines() const { return seamLinePos; }

 protected:
  std::vector<cv::Mat> eye2SphereAlpha;
  std::vector<cv::Mat> alphaMask;
  std::vector<cv::Mat> eye2SphereMap;
  std::vector<cv::Mat> colorAlphaBlocks;
  cv::Mat colorAlphaBuffer;
  std::vector<float> seamLinePos;
};

}  // namespace stitcher_ostra
}  // namespace vlm
