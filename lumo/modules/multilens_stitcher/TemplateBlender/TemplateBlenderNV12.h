// The CPU template blender for NV12 frames: a luma plane and an interleaved U, V plane of half size.
// The single-picture logo (grey, BGR or BGRA) becomes the logo planes of this format.
#pragma once

#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class TemplateBlenderNV12 : public TemplateBlenderImpl {
 public:
  TemplateBlenderNV12();
  ~TemplateBlenderNV12() override = default;

  using TemplateBlenderImpl::setLogoImage;
  void setLogoImage(const cv::_InputArray& logo) override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
