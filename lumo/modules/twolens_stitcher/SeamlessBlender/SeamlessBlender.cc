/*
 * Fronts several pixel-format blenders with one class: the constructor picks an implementation by
 * blender type, and the other methods hand their arguments to it. Each of them first asks ready,
 * which logs the method's name when the type had no implementation. The call then ends early with
 * -1, an unsupported error or untouched outputs, depending on its return type. Most settings
 * travel through implementation methods, but a few flags and the belt angles are written directly
 * into its fields, where later calls can replace what earlier ones set.
 */
#include "twolens_stitcher/SeamlessBlender/SeamlessBlender.h"

#include <utility>

#include "logging/llog.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderMetal.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderRaw.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderYUV420P.h"

// `lvl` is pasted onto LOG_LEVEL_, so E becomes LOG_LEVEL_E. For messages logged by ready,
// __LINE__ is a line inside ready, so the name passed as `fn` is what identifies the failing call.
#define SBF_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlender", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

namespace {

// The cases are raw enum values, so renumbering BLENDERTYPE would silently select another class.
// An unlisted value yields a null pointer instead of throwing, and the constructor and ready rely
// on that.
std::shared_ptr<SeamlessBlenderBase> makeImplementation(BLENDERTYPE type) {
  switch (static_cast<int>(type)) {
    case 0: return std::make_shared<SeamlessBlenderBGR>();
    case 4: return std::make_shared<SeamlessBlenderNV12>();
    case 9: return std::make_shared<SeamlessBlenderYUV420P>();
    case 13: return std::make_shared<SeamlessBlenderRaw>();
    case 19:
      SBF_LOG(I, "SeamlessBlender") << "seamless blender type metal";
      return std::make_shared<SeamlessBlenderMetal>();
    default: return nullptr;
  }
}

}  // namespace

// The initialisers read the parameters, not the members, so the order in which the members are
// declared does not matter.
SeamlessBlender::SeamlessBlender(BLENDERTYPE type, PANOTYPE pano)
    : implementation(makeImplementation(type)), blenderType(type), panoType(pano) {
  if (!implementation) {
    SBF_LOG(E, "SeamlessBlender") << "lumo: not support blender type";
    return;
  }
  // The implementations are built without arguments, so type and panorama kind are handed over
  // here, before a caller can reach any other method.
  implementation->setBlenderType(type);
  implementation->setPanoType(pano);
}

SeamlessBlender::~SeamlessBlender() { implementation.reset(); }

// Guards every forwarded call. The pointer is set in the constructor and cleared only in the
// destructor, so the answer stays the same for the object's whole life; a new method that
// dereferences the implementation needs this check first.
bool SeamlessBlender::ready(const char* function) {
  if (implementation) return true;
  SBF_LOG(E, function) << "lumo: not support blender type";
  return false;
}

void SeamlessBlender::setGlContext(const lumo::GlContext2Cl& context) {
  if (!ready("setGlContext")) return;
  implementation->setGlContext(context);
}

// -1 stands for a missing implementation; any other outcome is the implementation's own code. All
// three setFrame overloads log under the same name, so the log does not tell them apart.
int SeamlessBlender::setFrame(const std::vector<lumo::GpuMem>& frames) {
  if (!ready("setFrame")) return -1;
  return implementation->setFrame(frames);
}

void SeamlessBlender::setSpeed(SPEED speed) {
  if (!ready("setSpeed")) return;
  implementation->setSpeed(speed);
}

void SeamlessBlender::setFisheye2SphereMapForStillVane(cv::InputArray map) {
  if (!ready("setFisheye2SphereMapForStillVane")) return;
  implementation->setFisheye2SphereMapForStillVane(map);
}

void SeamlessBlender::setMapSize(int width, int height) {
  if (!ready("setMapSize")) return;
  implementation->setMapSize(width, height);
}

void SeamlessBlender::setFisheyeSize(int width, int height) {
  if (!ready("setFisheyeSize")) return;
  implementation->setFisheyeSize(width, height);
}

void SeamlessBlender::setBeltImgAccuracyLevel(int level) {
  if (!ready("setBeltImgAccuracyLevel")) return;
  implementation->setBeltImgAccuracyLevel(level);
}

void SeamlessBlender::setFisheyeArrangement(FISHEYEARRANGEMENT arrangement) {
  if (!ready("setFisheyeArrangement")) return;
  implementation->setFisheyeArrangement(arrangement);
}

void SeamlessBlender::setBlenderAnlgeRate(float rate) {
  if (!ready("setBlenderAnlgeRate")) return;
  implementation->setBlenderAnlgeRate(rate);
}

void SeamlessBlender::setSmallestBlendAngle(float angle) {
  if (!ready("setSmallestBlendAngle")) return;
  implementation->setSmallestBlendAngle(angle);
}

void SeamlessBlender::setDroneFlag(bool on) {
  if (!ready("setDroneFlag")) return;
  implementation->setDroneFlag(on);
}

void SeamlessBlender::setRealTimeRunning(bool on) {
  if (!ready("setRealTimeRunning")) return;
  implementation->setRealTimeRunning(on);
}

void SeamlessBlender::setStitchModeOfDIS(lumo::StitchModeOfDIS mode) {
  if (!ready("setStitchModeOfDIS")) return;
  implementation->setStitchModeOfDIS(mode);
}

void SeamlessBlender::setOptflowType(OPTFLOWTYPE type) {
  if (!ready("setOptflowType")) return;
  implementation->setOptflowType(type);
}

lumo::aError SeamlessBlender::init(const std::string& offset) {
  if (!ready("init")) return lumo::aError(lumo::kErrUnsupport, "", "lumo");
  return implementation->init(offset);
}

// Four bools sit side by side and convert freely to and from the ints around them, so a swapped
// pair of arguments still compiles. Keep the order identical here and in the forwarded call.
lumo::aError SeamlessBlender::initDynamicStitcher(int matchMode, int rematchPeriod,
                                                  std::string name, bool useHandRanges,
                                                  bool rematchFilter, bool detectStaticRegions,
                                                  bool preBlur, int gridRows, int blocksPerRow) {
  if (!ready("initDynamicStitcher")) return lumo::aError(lumo::kErrUnsupport, "", "lumo");
  // `name` was taken by value, so moving it on avoids a second copy; it must not be read after
  // this.
  return implementation->initDynamicStitcher(matchMode, rematchPeriod, std::move(name),
                                             useHandRanges, rematchFilter, detectStaticRegions,
                                             preBlur, gridRows, blocksPerRow);
}

void SeamlessBlender::resetDynamicStitcher() {
  if (!ready("resetDynamicStitcher")) return;
  implementation->resetDynamicStitcher();
}

void SeamlessBlender::resetOpticalFlow() {
  if (!ready("resetOpticalFlow")) return;
  implementation->resetOpticalFlow();
}

int SeamlessBlender::setImage(cv::InputArray image) {
  if (!ready("setImage")) return -1;
  return implementation->setImage(image);
}

int SeamlessBlender::setFrame(cv::InputArray frame) {
  if (!ready("setFrame")) return -1;
  return implementation->setFrame(frame);
}

int SeamlessBlender::setFrame(cv::InputArray left, cv::InputArray right) {
  if (!ready("setFrame")) return -1;
  return implementation->setFrame(left, right);
}

// Without an implementation `out` keeps whatever it held, and the void return gives no sign of it.
// AsyncMapUpdaterCpu::init fills its maps and alphas through getters like this one, so it would
// then keep its earlier ones.
void SeamlessBlender::getLeftAlpha(cv::InputOutputArray out) {
  if (!ready("getLeftAlpha")) return;
  implementation->getLeftAlpha(out);
}

void SeamlessBlender::getRightAlpha(cv::InputOutputArray out) {
  if (!ready("getRightAlpha")) return;
  implementation->getRightAlpha(out);
}

void SeamlessBlender::getLeftTemplateAlpha(cv::InputOutputArray out, MAPTYPE type) {
  if (!ready("getLeftTemplateAlpha")) return;
  implementation->getLeftTemplateAlpha(out, type);
}

int SeamlessBlender::getAlphaIndex() {
  if (!ready("getAlphaIndex")) return -1;
  return implementation->getAlphaIndex();
}

void SeamlessBlender::getLeftMap(cv::InputOutputArray out, MAPTYPE type) {
  if (!ready("getLeftMap")) return;
  implementation->getLeftMap(out, type);
}

void SeamlessBlender::getRightMap(cv::InputOutputArray out, MAPTYPE type) {
  if (!ready("getRightMap")) return;
  implementation->getRightMap(out, type);
}

void SeamlessBlender::getSphere2LineMap(cv::InputOutputArray left, cv::InputOutputArray right) {
  if (!ready("getSphere2LineMap")) return;
  implementation->getSphere2LineMap(left, right);
}

void SeamlessBlender::getLine2SphereMap(cv::InputOutputArray out) {
  if (!ready("getLine2SphereMap")) return;
  implementation->getLine2SphereMap(out);
}

// Passed on to AsyncMapUpdater::setFlow in this order, the left flow becomes lastFlow0, which the
// updater applies to the right lens map.
void SeamlessBlender::getFlow(cv::InputOutputArray left, cv::InputOutputArray right) {
  if (!ready("getFlow")) return;
  implementation->getFlow(left, right);
}

void SeamlessBlender::calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int width,
                                                         int height) {
  if (!ready("calcFisheyeLuminaceCompensateAlpha")) return;
  implementation->calcFisheyeLuminaceCompensateAlpha(out, width, height);
}

// The implementation takes one more argument than this method offers; it is fixed at -1.0f for all
// callers that come through here.
void SeamlessBlender::calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                                       float shrinkRate) {
  if (!ready("calcFisheyeMaskv")) return;
  implementation->calcFisheyeMaskv(masks, width, height, shrinkRate, -1.0f);
}

void SeamlessBlender::setSORRARStandUpFlag(bool on) {
  if (!ready("setSORRARStandUpFlag")) return;
  implementation->standUpFlag = on;
  // Switching off changes the flag alone; the belt angles stay as last written.
  if (!on) return;
  // The range from -290 to 110 spans 400, the same as the -380 to 20 used by the two video flags,
  // but starts 90 later.
  implementation->beltStartAngle = -290.0f;
  implementation->beltEndAngle = 110.0f;
}

// Shares the belt angle fields with setSORRARStandUpFlag and set4KSelfiVideoFlag, so whichever is
// switched on last decides the range. Switching this on and then the stand-up flag, for example,
// leaves both flags set with the range -290 to 110.
void SeamlessBlender::setBulletTimeVideoFlag(bool on) {
  if (!ready("setBulletTimeVideoFlag")) return;
  implementation->bulletTimeVideoFlag = on;
  if (!on) return;
  implementation->beltStartAngle = -380.0f;
  implementation->beltEndAngle = 20.0f;
}

void SeamlessBlender::set4KSelfiVideoFlag(bool on) {
  if (!ready("set4KSelfiVideoFlag")) return;
  implementation->selfi4KVideoFlag = on;
  if (!on) return;
  // Same range as the bullet-time flag, so the order of those two calls does not affect the
  // angles.
  implementation->beltStartAngle = -380.0f;
  implementation->beltEndAngle = 20.0f;
}

// Takes an int where the neighbouring flags take a bool, and stores it unchanged with no range
// check.
void SeamlessBlender::setSORRAK2ColdShoeFlag(int value) {
  if (!ready("setSORRAK2ColdShoeFlag")) return;
  implementation->coldShoeFlag = value;
}

void SeamlessBlender::setBeltImgIntensityAdjustFlag(bool on) {
  if (!ready("setBeltImgIntensityAdjustFlag")) return;
  implementation->beltImgIntensityAdjustFlag = on;
}

// Reports the fields as they are at the moment of the call, so a caller holding a copy must ask
// again if the belt is resized. Callers should initialise both arguments, since they are left as
// they were when there is no implementation; AsyncMapUpdaterCpu::init depends on this to keep its
// previous size.
void SeamlessBlender::getBeltSize(int& width, int& height) {
  if (!ready("getBeltSize")) return;
  width = implementation->beltWidth;
  height = implementation->beltHeight;
}

}  // namespace stitcher
}  // namespace vlm
