/*
 * Uploads a logo as separate Y, U and V planes for the base class, and asks it for three
 * single-channel equalisers, one per plane.
 */
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderYUV420P.h"

#include <vector>

namespace vlm {
namespace stitcher_ostra {

OpenclTemplateBlenderYUV420P::OpenclTemplateBlenderYUV420P() { blenderType = YUV420P_OPENCL; }

OpenclTemplateBlenderYUV420P::~OpenclTemplateBlenderYUV420P() = default;

void OpenclTemplateBlenderYUV420P::setLogoImage(const cv::_InputArray& logo) {
  std::vector<cv::Mat> yuv;
  cv::Mat alpha;
  if (!yuvLogoPlanes(logo, "OpenclTemplateBlenderYUV420P", yuv, alpha)) return;
  std::vector<cv::UMat> planes(3);
  for (int k = 0; k < 3; ++k) yuv[k].copyTo(planes[k]);
  cv::UMat alphaU;
  alpha.copyTo(alphaU);
  // The planes are all full size, so one alpha is listed three times, once per plane.
  OpenclTemplateBlenderImpl::setLogoImage(
      std::vector<cv::_InputArray>{planes[0], planes[1], planes[2]},
      std::vector<cv::_InputArray>{alphaU, alphaU, alphaU});
}

void OpenclTemplateBlenderYUV420P::initColorAdjustment() {
  // Bit types other than BIT8 get 16-bit temporaries.
  const int temp = bitType != BIT8 ? CV_16UC1 : CV_8UC1;
  setUpColorAdjusters({CV_32FC1, CV_32FC1, CV_32FC1}, {temp, temp, temp});
}

}  // namespace stitcher_ostra
}  // namespace vlm
