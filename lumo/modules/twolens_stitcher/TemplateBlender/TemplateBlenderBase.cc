/*
 * Spreads the parsed lens offset over the per-lens vectors that the variants read, decides which
 * blender types may adjust colour, and gives optional operations a default that logs and does
 * nothing else. A variant replaces a default by overriding it. The blendImage defaults return 0,
 * so the result alone does not show that nothing was drawn.
 */
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBase.h"

#include <string>

#include "logging/llog.h"

namespace vlm {
namespace stitcher {

namespace {

// The defaults name the base's file and a fixed line, whichever variant is asked.
void logDefault(const char* function, int line, const std::string& text) {
  ::vlm::LLogMessage("TemplateBlenderBase", function, line, ::vlm::LOG_LEVEL_I).stream() << text;
}

// The function name ends the text: for getLeftMap the log reads "not supported
// function:getLeftMap".
void notSupported(const char* function, int line) {
  logDefault(function, line, std::string("not supported function:") + function);
}

}  // namespace

// fov is rebuilt from lensType, so those two have the same length. The other vectors come from
// separate getters, and TemplateBlenderImpl::offsetUsable compares their sizes before they are
// indexed.
void TemplateBlenderBase::setOffset(const std::string& offsetText) {
  offset.setOffset(offsetText);
  offset.getLensType(lensType);
  offset.getVersion(lensVersion);
  offset.getEuler(roll, pitch, yaw);
  offset.getCircle(circleCenterX, circleCenterY, circleRadius);
  offset.getSize(imageWidth, imageHeight);
  fov.clear();
  for (Lens::LENSTYPE t : lensType) fov.push_back(static_cast<float>(getLensFov(t)));
  offset.getCircleNum(lensCount);
  offsetVersion = offset.getOffsetVersion();
}

// The answer depends on blenderType at the time of the call, so setBlenderType has to come first;
// a later type change does not revisit the flag. With type 4, for example, a request for true ends
// as false.
void TemplateBlenderBase::setColorAdjustment(bool flag) {
  switch (static_cast<int>(blenderType)) {
    case 0: case 1: case 2: case 3: case 13: case 14: case 15: case 16:
      colorAdjustFlag = flag;
      break;
    default:
      colorAdjustFlag = false;
      break;
  }
}

void TemplateBlenderBase::setAlpha(cv::InputArray) {
  logDefault("setAlpha", 39, "not supported blend type");
}
void TemplateBlenderBase::setFisheye2SphereMap(cv::InputArray) {
  logDefault("setFisheye2SphereMap", 40, "not supported function");
}
void TemplateBlenderBase::setFisheye2SphereMapForStillVane(cv::InputArray) {
  logDefault("setFisheye2SphereMapForStillVane", 41, "not supported function");
}
void TemplateBlenderBase::setCudaAsBlenderFlag(bool) {
  logDefault("setCudaAsBlenderFlag", 42, "not supported function");
}
void TemplateBlenderBase::setColorGainMap(cv::Mat) {
  logDefault("setColorGainMap", 43, "not supported function");
}
int TemplateBlenderBase::blendImage(cv::InputArray, cv::InputOutputArray) {
  logDefault("blendImage", 55, "not supported this blend type");
  return 0;
}
int TemplateBlenderBase::blendImage(cv::InputArray, cv::InputArray, cv::InputOutputArray) {
  logDefault("blendImage", 59, "not supported this blend type");
  return 0;
}
void TemplateBlenderBase::getLeftAlpha(cv::InputOutputArray) { notSupported("getLeftAlpha", 63); }
void TemplateBlenderBase::getRightAlpha(cv::InputOutputArray) {
  notSupported("getRightAlpha", 65);
}
void TemplateBlenderBase::getLeftMap(cv::InputOutputArray) { notSupported("getLeftMap", 67); }
void TemplateBlenderBase::getRightMap(cv::InputOutputArray) { notSupported("getRightMap", 68); }
void TemplateBlenderBase::calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray, int, int,
                                                             bool) {
  notSupported("calcFisheyeLuminaceCompensateAlpha", 71);
}
void TemplateBlenderBase::calcFisheyeAlphav(std::vector<cv::Mat>&, cv::Mat&, int, int) {
  notSupported("calcFisheyeAlphav", 75);
}
void TemplateBlenderBase::calcFisheyeMaskv(std::vector<cv::Mat>&, int, int, float, float) {
  notSupported("calcFisheyeMaskv", 83);
}

}  // namespace stitcher
}  // namespace vlm
