/*
 * Splits a logo picture of 1, 3 or 4 channels into a BGR image and a matching alpha.
 */
#include "twolens_stitcher/TemplateBlender/logo_planes.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "logging/llog.h"

namespace vlm {
namespace stitcher {

bool logoFromPicture(cv::InputArray picture, const char* file, bool keepAlpha, cv::Mat& bgr,
                     cv::Mat& alpha) {
  const cv::Mat image = picture.getMat();
  // Emptied first, because an empty alpha is the sign below that an opaque one is needed; after a
  // refused picture it stays empty.
  alpha.release();
  switch (image.channels()) {
    case 1:
      cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
      break;
    case 3:
      // Shares pixels with the picture instead of copying them.
      bgr = image;
      break;
    case 4: {
      std::vector<cv::Mat> parts;
      cv::split(image, parts);
      cv::merge(std::vector<cv::Mat>{parts[0], parts[1], parts[2]}, bgr);
      if (keepAlpha) alpha = parts[3];
      break;
    }
    default:
      ::vlm::LLogMessage(file, "setLogoImage", __LINE__, ::vlm::LOG_LEVEL_I).stream()
          << "setLogoImage channels = " << image.channels() << ", not supported!";
      return false;
  }
  if (alpha.empty()) alpha = cv::Mat(bgr.size(), CV_8UC1, cv::Scalar(255));
  return true;
}

}  // namespace stitcher
}  // namespace vlm
