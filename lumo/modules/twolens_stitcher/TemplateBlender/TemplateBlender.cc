/*
 * Forwards the IMU-to-body rotation query to TemplateBlenderImpl and holds no state, so callers of
 * the class need no blender instance.
 */
#include "twolens_stitcher/TemplateBlender/TemplateBlender.h"

#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher {

void TemplateBlender::getRotationFromIMUToBody(std::string offset, cv::Mat& rotation) {
  TemplateBlenderImpl::getRotationFromIMUToBody(offset, rotation);
}

}  // namespace stitcher
}  // namespace vlm
