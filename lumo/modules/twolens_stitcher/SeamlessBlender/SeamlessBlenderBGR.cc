/*
 * Feeds still images and video frames to the two-lens blender as a single grey channel. Both entry
 * points reduce the input with greyOf and pass it through fisheye2SphereMap, so init has to have
 * filled that map first.
 */
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace vlm {
namespace stitcher {

namespace {

// One channel is used as it is, three are turned grey; other counts give no image.
bool greyOf(cv::InputArray in, cv::Mat& grey) {
  // getMat and cvtColor report unusable input by throwing; the catch turns that into false, which
  // the callers return as -1.
  try {
    const cv::Mat m = in.getMat();
    if (m.channels() == 1) {
      // No pixels are copied for a cv::Mat: grey shares the caller's buffer, so treat it as
      // read-only.
      grey = m;
    } else if (m.channels() == 3) {
      cv::cvtColor(m, grey, cv::COLOR_BGR2GRAY);
    }
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace

void SeamlessBlenderBGR::beforeInit() { templateBlender = std::make_shared<TemplateBlenderBGR>(); }

int SeamlessBlenderBGR::setImage(cv::InputArray image) {
  const auto start = std::chrono::steady_clock::now();
  cv::Mat grey;
  if (!greyOf(image, grey)) return -1;
  if (getOpFisheye2SphereMap(grey, fisheye2SphereMap, 0).code != 0) return -1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "setImage" << " time:" << seconds << std::endl;
  return 0;
}

int SeamlessBlenderBGR::setFrame(cv::InputArray frame) {
  cv::Mat grey;
  if (!greyOf(frame, grey)) return -1;
  return getOpFisheye2SphereMap(grey, fisheye2SphereMap, 1).code == 0 ? 0 : -1;
}

}  // namespace stitcher
}  // namespace vlm
