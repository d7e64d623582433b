// vlm::stitcher::TemplateBlenderBGR: the template blender for BGR frames: one BGR logo plane; a four-channel picture keeps its fourth channel as the logo alpha.
#pragma once

#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher {

class TemplateBlenderBGR : public TemplateBlenderImpl {
 public:
  TemplateBlenderBGR() = default;
  ~TemplateBlenderBGR() override = default;

  // An 8-bit picture of 1, 3 or 4 channels, kept without a copy where no conversion is needed.
  void setLogoImage(cv::InputArray logo) override;
  using TemplateBlenderImpl::setLogoImage;
};

}  // namespace stitcher
}  // namespace vlm
