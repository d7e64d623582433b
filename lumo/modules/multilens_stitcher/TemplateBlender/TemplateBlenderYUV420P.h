// The CPU template blender for YUV420P frames: Y, U and V planes, the chroma planes of half size.
// The single-picture logo (grey, BGR or BGRA) becomes the logo planes of this format.
#pragma once

#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class TemplateBlenderYUV420P : public TemplateBlenderImpl {
 public:
  TemplateBlenderYUV420P();
  ~TemplateBlenderYUV420P() override = default;

  using TemplateBlenderImpl::setLogoImage;
  void setLogoImage(const cv::_InputArray& logo) override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
