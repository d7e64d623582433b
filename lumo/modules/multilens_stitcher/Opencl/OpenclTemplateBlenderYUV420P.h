// The OpenCL template blender for three-plane YUV420P frames; one colour equaliser per plane.
#pragma once

#include "multilens_stitcher/Opencl/OpenclTemplateBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclTemplateBlenderYUV420P : public OpenclTemplateBlenderImpl {
 public:
  OpenclTemplateBlenderYUV420P();
  ~OpenclTemplateBlenderYUV420P() override;

  using OpenclTemplateBlenderImpl::setLogoImage;

  // A grey, BGR or BGRA logo (host or device); another channel count is logged and ignored.
  void setLogoImage(const cv::_InputArray& logo) override;
  void initColorAdjustment() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
