/*
 * Keeps the configuration common to the seamless blenders and supplies the fallbacks for
 * operations a variant does not override. setOffset has the lens text parsed and spreads the
 * result over per-lens lists, which init checks afterwards. The belt setters share one rule: the
 * full size is the reference and the working size is derived from it, so repeated speed changes do
 * not compound. The fallbacks log the call, leave their output arguments untouched and return a
 * failure value where a result is expected.
 */
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"

#include <string>

#include "logging/llog.h"

namespace vlm {
namespace stitcher {

namespace {

// The defaults name the interface's file whichever variant is asked.
void logDefault(const char* function, const std::string& text) {
  ::vlm::LLogMessage("SeamlessBlenderBase", function, __LINE__, ::vlm::LOG_LEVEL_I).stream()
      << text;
}
void notSupported(const char* function) { logDefault(function, "not supported function"); }
// Appends the name to the text as well, as in "not supported function:getFlow"; the getters and
// fisheye calculations use this form.
void notSupportedNamed(const char* function) {
  logDefault(function, std::string("not supported function:") + function);
}

// Scales one full belt side to the speed. Adding 0.5 before the truncating cast rounds positive
// sizes to the nearest pixel. Speed value 0 keeps a third, 1 a half and other values the whole
// side: 180 becomes 60, 90 or 180, and 3240 becomes 1080, 1620 or 3240.
int beltSide(int full, SPEED s) {
  const float f = static_cast<float>(full);
  switch (static_cast<int>(s)) {
    case 0: return static_cast<int>(f / 3.0f + 0.5f);
    case 1: return static_cast<int>(f * 0.5f + 0.5f);
    default: return full;
  }
}

}  // namespace

// Nothing is reported from here when the text is bad. SeamlessBlenderImpl::init calls this first
// and then judges the outcome by the list sizes and lensCount, so a new per-lens list belongs in
// that check too.
void SeamlessBlenderBase::setOffset(const std::string& offsetText) {
  offsetString = offsetText;
  offset.setOffset(offsetText);
  offset.getLensType(lensType);
  offset.getVersion(lensVersion);
  offset.getEuler(eulerAngles[0], eulerAngles[1], eulerAngles[2]);
  offset.getCircle(circleCenterX, circleCenterY, circleRadius);
  offset.getSize(imageWidth, imageHeight);
  // push_back appends, so the list must be emptied first: a second two-lens offset would otherwise
  // leave four entries and init would refuse it. The field of view is looked up from the lens
  // type, which makes fov[i] belong to lensType[i].
  fov.clear();
  for (Lens::LENSTYPE t : lensType) fov.push_back(static_cast<float>(getLensFov(t)));
  offset.getCircleNum(lensCount);
  offsetVersion = offset.getOffsetVersion();
}

// Both working sides are recomputed from the full ones, so going from one speed to another and
// back restores the same belt.
void SeamlessBlenderBase::setSpeed(SPEED s) {
  speed = s;
  beltWidth = beltSide(fullBeltWidth, s);
  beltHeight = beltSide(fullBeltHeight, s);
}

// The full width is nine pixels per degree of the angle plus four: 16 gives (16 + 4) * 3 * 3 =
// 180, and -4 gives 0. The closing setSpeed call applies the current speed to the new width, so
// the result does not depend on whether angle or speed was set first; at speed value 0 the 180
// becomes 60.
void SeamlessBlenderBase::setBlendAngle(float a) {
  blendAngle = a;
  fullBeltWidth = static_cast<int>((a + 4.0f) * 3.0f * 3.0f);
  beltWidth = fullBeltWidth;
  setSpeed(speed);
}

// Sizes the belt as FAST would but leaves the speed field alone, so a later setSpeed or
// setBlendAngle replaces this size. Switching off only clears the flag.
void SeamlessBlenderBase::setMultiResMatchFlag(bool on) {
  multiResMatchFlag = on;
  if (!on) return;
  beltWidth = beltSide(fullBeltWidth, FAST);
  beltHeight = beltSide(fullBeltHeight, FAST);
}

// Clamped to 0..1, so the rate can narrow the blend angle but not widen it: 1.5 is stored as 1 and
// -0.2 as 0.
void SeamlessBlenderBase::setBlenderAnlgeRate(float rate) {
  blendAngleRate = rate > 1.0f ? 1.0f : (rate < 0.0f ? 0.0f : rate);
}

// Judged against the blender type at the time of the call, so setBlenderType has to come first.
// Types other than 0 and 13 store false even when asked for true.
void SeamlessBlenderBase::setColorAdjustment(bool on) {
  const int t = static_cast<int>(blenderType);
  colorAdjustment = (t == 0 || t == 13) ? on : false;
}

// May be called before an offset is known; lensCount is then still 0 and two lenses are assumed.
// Each lens gets the same size.
void SeamlessBlenderBase::setFisheyeSize(int width, int height) {
  if (lensCount == 0) lensCount = 2;
  // A negative count from a damaged offset gives no entries rather than a huge resize.
  const size_t n = lensCount > 0 ? static_cast<size_t>(lensCount) : 0;
  fisheyeWidth.assign(n, width);
  fisheyeHeight.assign(n, height);
}

void SeamlessBlenderBase::setBeltImgAccuracyLevel(int) { notSupported("setBeltImgAccuracyLevel"); }
void SeamlessBlenderBase::setCudaAsBlenderFlag(bool) { notSupported("setCudaAsBlenderFlag"); }
void SeamlessBlenderBase::setFisheye2SphereMap(cv::InputArray) {
  notSupported("setFisheye2SphereMap");
}
void SeamlessBlenderBase::setFisheye2SphereMapForStillVane(cv::InputArray) {
  notSupported("setFisheye2SphereMapForStillVane");
}
void SeamlessBlenderBase::setTemplateAlpha(cv::InputArray) { notSupported("setTemplateAlpha"); }
void SeamlessBlenderBase::setSmallestBlendAngle(float) { notSupported("setSmallestBlendAngle"); }
void SeamlessBlenderBase::setColorGainMap(cv::Mat) { notSupported("setColorGainMap"); }

// The failure comes back as an error record, so a caller that checks the code notices that no
// dynamic stitcher was set up.
lumo::aError SeamlessBlenderBase::initDynamicStitcher(int, int, std::string, bool, bool, bool, bool,
                                                      int, int) {
  notSupported("initDynamicStitcher");
  return lumo::aError(lumo::kErrUnsupport, "", "lumo");
}
void SeamlessBlenderBase::resetDynamicStitcher() { notSupported("resetDynamicStitcher"); }
void SeamlessBlenderBase::resetOpticalFlow() { notSupported("resetOpticalFlow"); }
void SeamlessBlenderBase::updateFisheye2SphereMapUsingLastFlow() {
  notSupported("updateFisheye2SphereMapUsingLastFlow");
}

// This and the following image and frame fallbacks return -1, the same value a variant gives for a
// failed call; only the log tells the two apart.
int SeamlessBlenderBase::blendImageWithNotSetImage(cv::InputArray, cv::InputOutputArray) {
  logDefault("blendImageWithNotSetImage", "not supported blendImage type");
  return -1;
}
int SeamlessBlenderBase::blendImage(cv::InputArray, cv::InputOutputArray) {
  logDefault("blendImage", "not supported blendImage type");
  return -1;
}
int SeamlessBlenderBase::blendFrame(cv::InputArray, cv::InputOutputArray) {
  logDefault("blendFrame", "not supported blendFrame type");
  return -1;
}
int SeamlessBlenderBase::blendFrame(cv::InputArray, cv::InputArray, cv::InputOutputArray) {
  logDefault("blendFrame", "not supported blendFrame type");
  return -1;
}
int SeamlessBlenderBase::setImage(cv::InputArray) {
  logDefault("setImage", "not supported");
  return -1;
}
int SeamlessBlenderBase::setFrame(cv::InputArray) {
  logDefault("setFrame", "not supported");
  return -1;
}
int SeamlessBlenderBase::setFrame(cv::InputArray, cv::InputArray) {
  logDefault("setFrame", "not supported");
  return -1;
}
int SeamlessBlenderBase::setFrame(std::vector<cv::_InputArray>) {
  logDefault("setFrame", "not supported");
  return -1;
}
int SeamlessBlenderBase::setImage(cv::InputArray, bool) {
  logDefault("setImage", "not supported");
  return -1;
}
int SeamlessBlenderBase::setImage(cv::InputArray, cv::InputArray, bool) {
  logDefault("setImage", "not supported");
  return -1;
}
int SeamlessBlenderBase::blendImage(cv::InputArray, cv::InputOutputArray, bool) {
  logDefault("blendImage", "not supported");
  return -1;
}
int SeamlessBlenderBase::blendImage(cv::InputArray, cv::InputArray, cv::InputOutputArray, bool) {
  logDefault("blendImage", "not supported");
  return -1;
}
int SeamlessBlenderBase::blendImageAI(cv::InputArray, cv::InputArray, cv::InputArray,
                                      cv::InputOutputArray) {
  logDefault("blendImageAI", "not supported");
  return -1;
}

// The getters from here on return nothing, so a caller sees the lack of support only by its output
// staying as it was passed in.
void SeamlessBlenderBase::getLeftAlpha(cv::InputOutputArray) { notSupportedNamed("getLeftAlpha"); }
void SeamlessBlenderBase::getRightAlpha(cv::InputOutputArray) {
  notSupportedNamed("getRightAlpha");
}
void SeamlessBlenderBase::getLeftMap(cv::InputOutputArray) { notSupportedNamed("getLeftMap"); }
void SeamlessBlenderBase::getRightMap(cv::InputOutputArray) { notSupportedNamed("getRightMap"); }
void SeamlessBlenderBase::getFish2SphereMap(cv::InputOutputArray) {
  notSupportedNamed("getFish2SphereMap");
}
void SeamlessBlenderBase::getLeftTemplateAlpha(cv::InputOutputArray, MAPTYPE) {
  notSupportedNamed("getLeftTemplateAlpha");
}
void SeamlessBlenderBase::getRightTemplateAlpha(cv::InputOutputArray, MAPTYPE) {
  notSupportedNamed("getRightTemplateAlpha");
}
void SeamlessBlenderBase::getLeftMap(cv::InputOutputArray, MAPTYPE) {
  notSupportedNamed("getLeftMap");
}
void SeamlessBlenderBase::getRightMap(cv::InputOutputArray, MAPTYPE) {
  notSupportedNamed("getRightMap");
}
// -1 stands for no index, so check the result before using it as one.
int SeamlessBlenderBase::getAlphaIndex() {
  notSupportedNamed("getAlphaIndex");
  return -1;
}
void SeamlessBlenderBase::getSphere2LineMap(cv::InputOutputArray, cv::InputOutputArray) {
  notSupportedNamed("getSphere2LineMap");
}
void SeamlessBlenderBase::getLine2SphereMap(cv::InputOutputArray) {
  notSupportedNamed("getLine2SphereMap");
}
void SeamlessBlenderBase::getFlow(cv::InputOutputArray, cv::InputOutputArray) {
  notSupportedNamed("getFlow");
}
void SeamlessBlenderBase::getBeltImages(cv::InputOutputArray, cv::InputOutputArray) {
  notSupportedNamed("getBeltImages");
}
void SeamlessBlenderBase::getBeltImages(cv::InputArray, cv::InputArray, cv::InputOutputArray,
                                        cv::InputOutputArray) {
  notSupportedNamed("getBeltImages");
}
void SeamlessBlenderBase::calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray, int, int) {
  notSupportedNamed("calcFisheyeLuminaceCompensateAlpha");
}
void SeamlessBlenderBase::calcFisheyeColorAdjustMap(cv::InputOutputArray, int, int) {
  notSupportedNamed("calcFisheyeColorAdjustMap");
}
// Neither the vector nor the index map is cleared: contents from an earlier call remain.
void SeamlessBlenderBase::calcFisheyeAlphav(std::vector<cv::Mat>&, cv::Mat&, int, int) {
  notSupportedNamed("calcFisheyeAlphav");
}
void SeamlessBlenderBase::calcFisheyeMaskv(std::vector<cv::Mat>&, int, int, float, float) {
  notSupportedNamed("calcFisheyeMaskv");
}

}  // namespace stitcher
}  // namespace vlm
