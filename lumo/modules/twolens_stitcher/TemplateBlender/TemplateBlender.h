// vlm::stitcher::TemplateBlender: what the render side asks of the two-lens template blender.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace vlm {
namespace stitcher {

class TemplateBlender {
 public:
  // The rotation from the camera's IMU frame to its body frame for the lens types that have
  // one; otherwise `rotation` is left as it was (callers read an empty result as the identity).
  // Safe on any thread.
  static void getRotationFromIMUToBody(std::string offset, cv::Mat& rotation);
};

}  // namespace stitcher
}  // namespace vlm
