// The OpenCL template blender for two-plane NV12 frames (luma, interleaved UV); one colour equaliser per plane.
#pragma once

#include "multilens_stitcher/Opencl/OpenclTemplateBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclTemplateBlenderNV12 : public OpenclTemplateBlenderImpl {
 public:
  OpenclTemplateBlenderNV12();
  ~OpenclTemplateBlenderNV12() override;

  using OpenclTemplateBlenderImpl::setLogoImage;

  // A grey, BGR or BGRA logo (host or device); another channel count is logged and ignored.
  void setLogoImage(const cv::_InputArray& logo) override;
  void initColorAdjustment() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
