/*
 * Converts a logo picture to a full-size Y plane and an interleaved UV plane and passes both, each
 * with the same alpha, to the plane-list setLogoImage of the base class.
 */
#include "twolens_stitcher/TemplateBlender/TemplateBlenderNV12.h"

#include <opencv2/imgproc.hpp>

#include "twolens_stitcher/TemplateBlender/logo_planes.h"

namespace vlm {
namespace stitcher {

void TemplateBlenderNV12::setLogoImage(cv::InputArray logo) {
  cv::Mat bgr, alpha, yuv, uv;
  if (!logoFromPicture(logo, "TemplateBlenderNV12", false, bgr, alpha)) return;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> p;
  cv::split(yuv, p);
  // COLOR_BGR2YUV stores Y, U, V in that order, so p[1] before p[2] gives U-first pairs.
  cv::merge(std::vector<cv::Mat>{p[1], p[2]}, uv);
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{p[0], uv},
                                    std::vector<cv::_InputArray>{alpha, alpha});
}

}  // namespace stitcher
}  // namespace vlm
