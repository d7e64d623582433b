// vlm::stitcher::TemplateBlenderRaw: the template blender for raw frames. One 16-bit Bayer frame
// holding lens 0 above lens 1 is developed with the footage's DNG parameters (black level, white
// balance, shading, demosaic, white level), laid out side by side, raised towards the rim of the
// image circles for lens types 52 and 39, and blended into a CV_16UC3 panorama. Its colour
// adjustment is the raw colour gain between the lenses (method 5).
//
//   auto blender = std::make_shared<vlm::stitcher::TemplateBlenderRaw>();
//   blender->setBlenderType(vlm::RAW_CPU);
//   blender->init(offsetText);
//   blender->setDngParams(params);
//   cv::Mat pano(1920, 3840, CV_16UC3);
//   blender->blendImage(bayer, pano);     // 0, or -1 with a level E record
#pragma once

#include <memory>

#include "isp/demosaic.h"
#include "isp/white_balance.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher {

class TemplateBlenderRaw : public TemplateBlenderImpl {
 public:
  TemplateBlenderRaw() = default;
  ~TemplateBlenderRaw() override = default;

  void setDngParams(const lumo::DngImageParams& params) override;
  // Develops a CV_16UC1 frame of 2H x W into a CV_16UC3 frame of H x 2W; 0, or -1.
  int rawPreprocess(const cv::Mat& raw, cv::Mat& out) override;
  int blendImage(cv::InputArray raw, cv::InputOutputArray panorama) override;
  using TemplateBlenderImpl::blendImage;
  void compensateFisheyeEdgeIntensity(std::vector<cv::Mat>& fisheyes) override;
  void initColorAdjustment() override;

  // image (CV_16UC3) times gain where mask is set (everywhere for an empty mask).
  void applyGainMapOnFisheye(const cv::Mat& gain, cv::Mat& image, const cv::Mat& mask);

 protected:
  std::shared_ptr<lumo::DngImageParams> dngParams;
  std::shared_ptr<lumo::isp::Demosaic> demosaic;
  // The rim gain map as built (lens squares in the offset's layout).
  cv::Mat edgeGainMap;

 private:
  int demosaicRawType_ = -1;
  // edgeGainMap's lens squares resized to the lens views of the last frame size.
  cv::Mat edgeGains_[2];
};

}  // namespace stitcher
}  // namespace vlm
