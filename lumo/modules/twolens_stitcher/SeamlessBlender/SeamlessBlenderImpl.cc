/*
 * Builds the state of the optical-flow blender for exactly two lenses. init has the base parse the
 * lens text, lets beforeInit choose a template blender, copies the settings into it and takes over
 * its sphere map and alphas. getMapAndAlpha derives the belt maps from these and fixes flowRect,
 * which is why the flow is set up only afterwards. The remaining fisheye calculations are
 * forwarded to the template blender that init leaves behind.
 */
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

#include <opencv2/imgproc.hpp>
#include <string>

#include "flow/optical_flow.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "twolens_stitcher/SeamlessBlender/lens_type_rules.h"

#define SBI_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

namespace {

constexpr int kOpenCL2Svm = 17;
constexpr int kBlockFlow = 6;

}  // namespace

SeamlessBlenderImpl::SeamlessBlenderImpl() = default;
SeamlessBlenderImpl::~SeamlessBlenderImpl() = default;

// Makes a fresh template blender on each init, so nothing carries over from an earlier one.
// Variants override this to choose another kind, which must still be a TemplateBlenderImpl.
void SeamlessBlenderImpl::beforeInit() {
  templateBlender = std::make_shared<TemplateBlenderImpl>();
}

void SeamlessBlenderImpl::setLogoImage(cv::InputArray image) {
  templateBlender->setLogoImage(image);
}

// Goes straight to the current template blender and is not kept here. init replaces that object
// and does not send the rotation again, so call this after init; the logo and the colour gain map
// follow the same rule.
void SeamlessBlenderImpl::setRotation(cv::InputArray rotation) {
  templateBlender->setRotation(rotation);
}

void SeamlessBlenderImpl::setColorGainMap(cv::Mat gain) { templateBlender->setColorGainMap(gain); }

int SeamlessBlenderImpl::setFrame(const std::vector<lumo::GpuMem>&) {
  SBI_LOG(I, "setFrame") << "not supported function:"
                         << "setFrame";
  return -1;
}

int SeamlessBlenderImpl::setFrame(void*, void*) {
  SBI_LOG(I, "setFrame") << "metal share not support";
  return -1;
}

lumo::aError SeamlessBlenderImpl::init(const std::string& offsetText) {
  // A mismatch is only logged; init carries on with the settings as given.
  if (static_cast<int>(blenderType) == kOpenCL2Svm &&
      (static_cast<int>(speed) != 0 || static_cast<int>(optflowType) != 4)) {
    SBI_LOG(E, "init") << "lumo: opencl2 svm just support fast dynamic stich";
  }
  setOffset(offsetText);
  const auto two = [](size_t n) { return n == 2; };
  // Later steps index lens 0 and lens 1 directly, so a missing or extra entry in any list ends
  // init here, before the template blender is replaced.
  if (!two(lensType.size()) || !two(fov.size()) || !two(circleCenterX.size()) ||
      !two(circleCenterY.size()) || !two(circleRadius.size()) || !two(eulerAngles[0].size()) ||
      !two(eulerAngles[1].size()) || !two(eulerAngles[2].size()) || !two(imageWidth.size()) ||
      !two(imageHeight.size()) || lensCount != 2) {
    return lumo::aError(lumo::kErrInvalidParam, "", "lumo");
  }
  try {
    beforeInit();
    // The settings must all be in place before t.init below, which works from them.
    TemplateBlenderImpl& t = *templateBlender;
    t.setBlenderType(blenderType);
    t.setPanoType(panoType);
    // The scaled angle goes to the template blender only; blendAngle itself stays unscaled.
    t.setBlendAngle(blendAngle * blendAngleRate);
    t.setTransformType(transformType);
    t.setMapSize(mapWidth, mapHeight);
    t.setColorAdjustment(colorAdjustment);
    t.setColorAdjustMethodType(colorAdjustMethodType);
    t.setSeamFinderFlag(seamFinderFlag);
    t.setSmallestBlendAngle(smallestBlendAngle);
    t.setFisheyeArrangement(static_cast<FISHEYEARRANGEMENT>(fisheyeArrangement));
    t.standUpFlag = standUpFlag;
    t.coldShoeFlag = coldShoeFlag;
    t.fisheyeAlphaFlag = false;
    t.fisheyeMaskFlag = false;
    t.setDroneFlag(droneFlag);
    t.setKessaMaskFlag(kessaMaskFlag);
    t.bulletTimeVideoFlag = bulletTimeVideoFlag;

    // The template blender reads the same lens text for itself; its error is passed to the caller
    // unchanged.
    const lumo::aError e = t.init(offsetString);
    if (e.code != 0) return e;

    // Fetched before getMapAndAlpha, which cuts its per-lens regions out of this map.
    fisheye2SphereMap = t.getFisheye2SphereMap();
    t.getLeftAlpha(leftTemplateAlpha);
    t.getRightAlpha(rightTemplateAlpha);
    t.getSphereAlphav(sphereAlphas);
    sphereMap = t.getSphereMap();
    bodyOcclusionFlag = t.dualAlphaSetFlag;
    // Written to the field directly, so the belt width is not recomputed; setBlendAngle(28) would
    // have made the full width (28 + 4) * 9 = 288.
    if (aiBlendFlag) blendAngle = 28.0f;

    getMapAndAlpha(panoType);

    const int flowType = static_cast<int>(optflowType);
    if (flowType == kBlockFlow) {
      opticalFlow = std::make_shared<lumo::of::OpticalFlow>(lumo::of::ALGO_BLOCK_FLOW, false);
      // Needs flowRect, which getMapAndAlpha has just set: the flow is sized to the strip it works
      // on, not necessarily to the whole belt.
      opticalFlow->init(lumo::of::ALGO_BLOCK_FLOW, flowRect.width, flowRect.height);
    } else if (flowType == 5) {
      initDISFlow();
    }
    if (flowType == 4 || flowType == 5) initRenderBoundParams();

    if (aiBlendFlag) {
      // Marks the pixels where both lenses contribute noticeably. The comparisons give 255 or 0
      // per pixel: a left weight of 0.5 is inside, while 0.05 and 0.95 are outside.
      cv::Mat beltMask = (leftSphereAlpha > 0.1) & (leftSphereAlpha < 0.9);
      t.setBelt2SphereMap(leftLine2SphereMap);
      t.setBeltMaskInSphere(beltMask);
      t.setBeltVerticalFov(beltStartAngle, beltEndAngle);
    }
    afterInit();
  } catch (const std::exception& ex) {
    // A belt of no width (blend angle at or below -4 degrees) is refused by the image library.
    SBI_LOG(E, "init") << "lumo: belt build failed: " << ex.what();
    return lumo::aError(lumo::kErrException, "", "lumo");
  } catch (...) {
    SBI_LOG(E, "init") << "lumo: belt build failed";
    return lumo::aError(lumo::kErrException, "", "lumo");
  }
  return lumo::aError();
}

// Allocates the sphere and belt maps at the current sizes and fills them for both lenses.
void SeamlessBlenderImpl::getMapAndAlpha(PANOTYPE) {
  const int W = mapWidth, H = mapHeight, Wb = beltWidth, Hb = beltHeight;
  leftSphereAlpha = cv::Mat::zeros(H, W, CV_32F);
  rightSphereAlpha = cv::Mat::zeros(H, W, CV_32F);
  getLeftSphereAlpha(leftSphereAlpha, 1);
  // Taken from the finished left weights so that the two sum to 1 at every pixel; 0.3 on the left
  // means 0.7 on the right.
  rightSphereAlpha = 1.0 - leftSphereAlpha;

  leftLine2SphereMap.create(H, W, CV_32FC2);
  leftFisheye2LineMap.create(Hb, Wb, CV_32FC2);
  rightFisheye2LineMap.create(Hb, Wb, CV_32FC2);
  leftSphere2LineMap = cv::Mat::zeros(Hb, Wb, CV_32FC2);
  rightSphere2LineMap = cv::Mat::zeros(Hb, Wb, CV_32FC2);
  leftFlow = cv::Mat::zeros(Hb, Wb, CV_32FC2);
  rightFlow = cv::Mat::zeros(Hb, Wb, CV_32FC2);

  mapROI.clear();
  // Lens i occupies the H rows starting at i * H, the stacking used in fisheye2SphereMap.
  for (int i = 0; i < lensCount; ++i) mapROI.emplace_back(0, i * H, W, H);

  flowRect = cv::Rect(0, 0, Wb, Hb);
  // Narrows the flow to a centred strip whose width is the share of A degrees in the belt's
  // angular range, measured on the belt height. With A = 15, Hb = 3240 and 400 degrees, C = 121.5
  // cut to 121; at Wb = 180 the strip starts at column (180 - 121) / 2 = 29.
  if (needNarrowBeltForDynamicStitch() && static_cast<int>(optflowType) == 4) {
    const Lens::LENSTYPE L = lens0Type();
    const float A = lens_rules::in(lens_rules::kNarrowBelt15Degrees, L)   ? 15.0f
                    : lens_rules::in(lens_rules::kNarrowBelt10Degrees, L) ? 10.0f
                                                                          : 8.0f;
    const int C = static_cast<int>(static_cast<float>(Hb) * (A / (beltEndAngle - beltStartAngle)));
    flowRect = cv::Rect((Wb - C) / 2, 0, C, Hb);
  }

  // The lenses are handled in parallel, each task writing only its own maps. Within a task the
  // sphere-to-line map comes first because composeFisheye2LineMap reads it.
  kerfa::TaskGroup tasks;
  tasks.run([&] {
    getRightSphere2LineMap(rightSphere2LineMap, 1);
    composeFisheye2LineMap(rightSphere2LineMap, fisheye2SphereMap(mapROI[1]), rightFisheye2LineMap);
  });
  tasks.run([&] {
    getLeftSphere2LineMap(leftSphere2LineMap, 0);
    composeFisheye2LineMap(leftSphere2LineMap, fisheye2SphereMap(mapROI[0]), leftFisheye2LineMap);
    // Reads leftSphereAlpha, which is complete before the tasks start.
    getLeftLine2SphereMap(leftLine2SphereMap, leftSphereAlpha, 0);
  });
  // The tasks capture by reference, and the filter below takes the maps of both lenses, so both
  // have to finish here.
  tasks.wait();
  filterFisheye2LineMap(leftFisheye2LineMap, rightFisheye2LineMap);
}

// Fisheye-space operations of the template blender.
void SeamlessBlenderImpl::calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int width,
                                                             int height) {
  templateBlender->calcFisheyeLuminaceCompensateAlpha(out, width, height, false);
}

void SeamlessBlenderImpl::calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& indexMap,
                                            int width, int height) {
  templateBlender->calcFisheyeAlphav(alphas, indexMap, width, height);
}

// May be called before init; masks then keeps whatever it held.
void SeamlessBlenderImpl::calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                                           float shrinkRate, float maskAngle) {
  if (!templateBlender) return;  // before init: no masks
  templateBlender->calcFisheyeMaskv(masks, width, height, shrinkRate, maskAngle);
}

}  // namespace stitcher
}  // namespace vlm
