#include "multilens_stitcher/TemplateBlender/TemplateBlenderYUV420P.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "multilens_stitcher/TemplateBlender/logo_planes.h"

namespace vlm {
namespace stitcher_ostra {

TemplateBlenderYUV420P::TemplateBlenderYUV420P() { blenderType = YUV420P_CPU; }

void TemplateBlenderYUV420P::setLogoImage(const cv::_InputArray& logo) {
  cv::Mat bgr, alpha;
  if (!detail::logoColourAndAlpha(logo, "TemplateBlenderYUV420P", bgr, alpha)) return;
  // Full-size chroma: the cube output looks the logo up by map position, not by pixel.
  cv::Mat full;
  cv::cvtColor(bgr, full, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> yuv;
  cv::split(full, yuv);
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{yuv[0], yuv[1], yuv[2]},
                                    std::vector<cv::_InputArray>{alpha, alpha, alpha});
}

}  // namespace stitcher_ostra
}  // namespace vlm
