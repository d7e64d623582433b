// The CPU template blender for BGR frames: one 3-channel plane.
// The single-picture logo (grey, BGR or BGRA) becomes the logo planes of this format.
#pragma once

#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class TemplateBlenderBGR : public TemplateBlenderImpl {
 public:
  TemplateBlenderBGR();
  ~TemplateBlenderBGR() override = default;

  using TemplateBlenderImpl::setLogoImage;
  void setLogoImage(const cv::_InputArray& logo) override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
