/*
 * Converts a logo picture to separate full-size Y, U and V planes and passes them to the
 * plane-list setLogoImage of the base class.
 */
#include "twolens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"

#include <opencv2/imgproc.hpp>

#include "twolens_stitcher/TemplateBlender/logo_planes.h"

namespace vlm {
namespace stitcher {

void TemplateBlenderYUV420P::setLogoImage(cv::InputArray logo) {
  cv::Mat bgr, alpha, yuv;
  if (!logoFromPicture(logo, "TemplateBlenderYUV420P", false, bgr, alpha)) return;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> p;
  cv::split(yuv, p);
  // The alpha is repeated because the base class needs at least one for each plane.
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{p[0], p[1], p[2]},
                                    std::vector<cv::_InputArray>{alpha, alpha, alpha});
}

}  // namespace stitcher
}  // namespace vlm
