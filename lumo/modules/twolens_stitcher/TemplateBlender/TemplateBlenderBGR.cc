/*
 * Splits one picture into a BGR plane and an alpha plane and stores them as plane 0; a refused
 * picture leaves the earlier logo in place.
 */
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

#include "twolens_stitcher/TemplateBlender/logo_planes.h"

namespace vlm {
namespace stitcher {

void TemplateBlenderBGR::setLogoImage(cv::InputArray logo) {
  cv::Mat bgr, alpha;
  if (!logoFromPicture(logo, "TemplateBlenderBGR", true, bgr, alpha)) return;
  TemplateBlenderImpl::setLogoImage(std::vector<cv::_InputArray>{bgr},
                                    std::vector<cv::_InputArray>{alpha});
}

}  // namespace stitcher
}  // namespace vlm
