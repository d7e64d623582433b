// The OpenCL template blender for 3-channel BGR frames; the colour equaliser works on the BGR plane with three-channel gains.
#pragma once

#include "multilens_stitcher/Opencl/OpenclTemplateBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclTemplateBlenderBGR : public OpenclTemplateBlenderImpl {
 public:
  OpenclTemplateBlenderBGR();
  ~OpenclTemplateBlenderBGR() override;

  using OpenclTemplateBlenderImpl::setLogoImage;

  // A grey, BGR or BGRA logo (host or device); another channel count is logged and ignored.
  void setLogoImage(const cv::_InputArray& logo) override;
  void initColorAdjustment() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
