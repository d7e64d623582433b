/*
 * Fits the OpenCL template blender to interleaved BGR frames: a logo is split into colour and
 * alpha and handed to the base class as one plane.
 */
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderBGR.h"

#include <vector>

#include "multilens_stitcher/TemplateBlender/logo_planes.h"

namespace vlm {
namespace stitcher_ostra {

OpenclTemplateBlenderBGR::OpenclTemplateBlenderBGR() { blenderType = BGR_OPENCL; }

OpenclTemplateBlenderBGR::~OpenclTemplateBlenderBGR() = default;

void OpenclTemplateBlenderBGR::setLogoImage(const cv::_InputArray& logo) {
  cv::Mat bgr, alpha;
  if (!detail::logoColourAndAlpha(logo, "OpenclTemplateBlenderBGR", bgr, alpha)) return;
  cv::UMat bgrU, alphaU;
  bgr.copyTo(bgrU);
  alpha.copyTo(alphaU);
  // One-element lists, since BGR keeps all its colour in one plane.
  OpenclTemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{bgrU},
                                          std::vector<cv::_InputArray>{alphaU});
}

void OpenclTemplateBlenderBGR::initColorAdjustment() {
  // One adjuster only, so blend applies gains to plane 0 alone.
  setUpColorAdjusters({CV_32FC3}, {CV_8UC3});
}

}  // namespace stitcher_ostra
}  // namespace vlm
