/*
 * Splits a grey, BGR or BGRA picture into a 3-channel colour plane and an 8-bit alpha plane, then
 * hands the pair to TemplateBlenderImpl as logo plane 0 of the one-plane BGR blend.
 */
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "logging/llog.h"
#include "multilens_stitcher/TemplateBlender/logo_planes.h"

namespace vlm {
namespace stitcher_ostra {

namespace detail {

bool logoColourAndAlpha(const cv::_InputArray& picture, const char* source, cv::Mat& bgr,
                        cv::Mat& alpha) {
  cv::Mat logo = picture.kind() == cv::_InputArray::MAT
                     ? *static_cast<const cv::Mat*>(picture.getObj())
                     : picture.getMat();
  alpha.release();
  switch (logo.channels()) {
    case 1:
      cv::cvtColor(logo, bgr, cv::COLOR_GRAY2BGR);
      break;
    case 3:
      // Shares the picture's pixels instead of copying them, so bgr and the input are one buffer
      // here.
      bgr = logo;
      break;
    case 4: {
      std::vector<cv::Mat> planes;
      cv::split(logo, planes);
      alpha = planes[3];
      planes.pop_back();
      cv::merge(planes, bgr);
      break;
    }
    default:
      ::vlm::LLogMessage(source, "setLogoImage", __LINE__, ::vlm::LOG_LEVEL_I).stream()
          << "setLogoImage channels = " << logo.channels() << ", not supported!";
      return false;
  }
  // Grey and BGR pictures carry no alpha and count as fully opaque.
  if (alpha.empty()) alpha = cv::Mat(bgr.size(), CV_8UC1, cv::Scalar(255));
  return true;
}

}  // namespace detail

TemplateBlenderBGR::TemplateBlenderBGR() { blenderType = BGR_CPU; }

void TemplateBlenderBGR::setLogoImage(const cv::_InputArray& logo) {
  cv::Mat bgr, alpha;
  // A refused picture returns before the planes are replaced, so the previous logo stays.
  if (!detail::logoColourAndAlpha(logo, "TemplateBlenderBGR", bgr, alpha)) return;
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{bgr},
                                    std::vector<cv::_InputArray>{alpha});
}

}  // namespace stitcher_ostra
}  // namespace vlm
