/*
 * Splits a logo into luma and interleaved UV uploads for the base class, and asks it for two
 * equalisers, one per plane.
 */
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderNV12.h"

#include <vector>

namespace vlm {
namespace stitcher_ostra {

OpenclTemplateBlenderNV12::OpenclTemplateBlenderNV12() { blenderType = NV12_OPENCL; }

OpenclTemplateBlenderNV12::~OpenclTemplateBlenderNV12() = default;

void OpenclTemplateBlenderNV12::setLogoImage(const cv::_InputArray& logo) {
  std::vector<cv::Mat> yuv;
  cv::Mat alpha;
  if (!yuvLogoPlanes(logo, "OpenclTemplateBlenderNV12", yuv, alpha)) return;
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{yuv[1], yuv[2]}, uv);
  cv::UMat y, uvU, alphaU;
  yuv[0].copyTo(y);
  uv.copyTo(uvU);
  alpha.copyTo(alphaU);
  // One alpha serves both planes, because the UV plane is kept at the full size of the luma.
  OpenclTemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{y, uvU},
                                          std::vector<cv::_InputArray>{alphaU, alphaU});
}

void OpenclTemplateBlenderNV12::initColorAdjustment() {
  // Bit types other than BIT8 get 16-bit temporaries.
  const int depth = bitType != BIT8 ? CV_16U : CV_8U;
  setUpColorAdjusters({CV_32FC1, CV_32FC2}, {CV_MAKETYPE(depth, 1), CV_MAKETYPE(depth, 2)});
}

}  // namespace stitcher_ostra
}  // namespace vlm
