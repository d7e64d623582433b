#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "multilens_stitcher/TemplateBlender/logo_planes.h"

namespace vlm {
namespace stitcher_ostra {

TemplateBlenderNV12::TemplateBlenderNV12() { blenderType = NV12_CPU; }

void TemplateBlenderNV12::setLogoImage(const cv::_InputArray& logo) {
  cv::Mat bgr, alpha;
  if (!detail::logoColourAndAlpha(logo, "TemplateBlenderNV12", bgr, alpha)) return;
  // Full-size chroma: the cube output looks the logo up by map position, not by pixel.
  cv::Mat full;
  cv::cvtColor(bgr, full, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> yuv;
  cv::split(full, yuv);
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{yuv[1], yuv[2]}, uv);
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{yuv[0], uv},
                                    std::vector<cv::_InputArray>{alpha, alpha});
}

}  // namespace stitcher_ostra
}  // namespace vlm
