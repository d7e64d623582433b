// vlm::stitcher::TemplateBlenderNV12: the template blender for NV12 frames: logo planes Y and interleaved UV (full size); the picture is drawn opaque.
#pragma once

#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher {

class TemplateBlenderNV12 : public TemplateBlenderImpl {
 public:
  TemplateBlenderNV12() = default;
  ~TemplateBlenderNV12() override = default;

  // An 8-bit picture of 1, 3 or 4 channels, kept without a copy where no conversion is needed.
  void setLogoImage(cv::InputArray logo) override;
  using TemplateBlenderImpl::setLogoImage;
};

}  // namespace stitcher
}  // namespace vlm
