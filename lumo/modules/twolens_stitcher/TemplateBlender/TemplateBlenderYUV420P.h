// vlm::stitcher::TemplateBlenderYUV420P: the template blender for YUV420P frames: logo planes Y, U and V (full size); the picture is drawn opaque.
#pragma once

#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher {

class TemplateBlenderYUV420P : public TemplateBlenderImpl {
 public:
  TemplateBlenderYUV420P() = default;
  ~TemplateBlenderYUV420P() override = default;

  // An 8-bit picture of 1, 3 or 4 channels, kept without a copy where no conversion is needed.
  void setLogoImage(cv::InputArray logo) override;
  using TemplateBlenderImpl::setLogoImage;
};

}  // namespace stitcher
}  // namespace vlm
