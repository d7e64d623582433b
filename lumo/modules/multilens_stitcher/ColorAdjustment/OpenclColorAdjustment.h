// Colour equalisation for the OpenCL template blenders: lens frames are projected and smoothed
// on the device, the fusion runs on the host, and the gains land in the caller's colour alpha.
// Each object owns its fusion instance; one object serves one thread at a time.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

namespace vlm {
namespace stitcher_ostra {

class CGradientFusion;

class OpenclColorAdjustment {
 public:
  OpenclColorAdjustment();
  virtual ~OpenclColorAdjustment();

  void setEye2SphereMap(const cv::UMat& stackedMap) { eye2SphereMap = stackedMap; }
  void setTempOut(std::vector<cv::UMat> temps) { tempOut = std::move(temps); }
  void setSeamLinePos(const std::vector<float>& degrees);
  virtual void setAlphaAndMaps(const cv::UMat& maps, const cv::UMat& alphas, int value);
  // Writes the per-lens gain maps into colorAlpha, allocated by the caller.
  virtual void getColorAlpha(const std::vector<cv::UMat>& images, cv::UMat& colorAlpha,
                             int maxVal);

  const CGradientFusion& fusion() const { return *gradientFusion; }

 private:
  cv::UMat eye2SphereMap;
  std::vector<cv::UMat> colorAlphaBlocks;
  std::vector<cv::UMat> tempOut;
  std::shared_ptr<CGradientFusion> gradientFusion;
  std::vector<float> seamLinePos;
};

}  // namespace stitcher_ostra
}  // namespace vlm
