// The abstract interface of the two-lens seamless (optical-flow) blender: the configuration every
// variant shares, the plain setters with their size rules, and a logging default (level I) for
// every operation a variant may leave out.
//
// The owner configures an instance, calls `init` with the lens offset text, then hands it frames
// on one thread; nothing here is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "Utils/aerror.h"
#include "Utils/gpu_handles.h"
#include "lens/lens_map.h"
#include "lens/lens_type.h"
#include "lens/offset.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"  // vlm::SPEED, vlm::OPTFLOWTYPE
#include "twolens_stitcher/TemplateBlender/twolens_types.h"

namespace lumo {
// Passed only by reference in this header, so a declaration is enough.
struct DngImageParams;

// How the DIS flow of the belt is smoothed over time: 1 a short, 0 a long temporal median;
// other values keep the flow's own default.
enum StitchModeOfDIS : int {};
}  // namespace lumo

namespace vlm {
namespace stitcher {

class SeamlessBlender;
class SeamlessBlenderTestPeer;

// State shared by the variants, kept as protected fields: setters mostly just store, and a
// variant's init reads what they left. Settings therefore belong before init. setRotation and init
// are pure virtual and must be supplied; the other operations have a body here, so a variant
// overrides just what it supports.
class SeamlessBlenderBase {
 public:
  SeamlessBlenderBase() = default;
  // Virtual because owners hold a variant through a pointer to this class.
  virtual ~SeamlessBlenderBase() = default;
  SeamlessBlenderBase(const SeamlessBlenderBase&) = delete;
  SeamlessBlenderBase& operator=(const SeamlessBlenderBase&) = delete;

  // Virtual operations, in slot order.
  virtual void setOffset(const std::string& offsetText);
  // Changes the belt size as well as the speed, always starting from the full size.
  virtual void setSpeed(SPEED s);
  // Recomputes the full belt width and then applies the speed again; the belt height depends on
  // the speed alone.
  virtual void setBlendAngle(float a);
  virtual void setPanoType(PANOTYPE type) { panoType = type; }
  // Call before setColorAdjustment, which accepts or drops its flag by the type stored here and is
  // not evaluated again when the type changes.
  virtual void setBlenderType(BLENDERTYPE type) { blenderType = type; }
  virtual void setFisheyeArrangement(FISHEYEARRANGEMENT arrangement) {
    fisheyeArrangement = arrangement;
  }
  virtual void setDroneFlag(bool on) { droneFlag = on; }
  virtual void setKessaMaskFlag(bool on) { kessaMaskFlag = on; }
  // Accepted without a log line, unlike the other unsupported operations, so a caller may pass a
  // context or DNG parameters to a variant that has no use for them.
  virtual void setGlContext(const lumo::GlContext2Cl&) {}
  virtual void setDngParams(const lumo::DngImageParams&) {}
  virtual void setBlenderAnlgeRate(float rate);
  virtual void setSeamFinderFlag(bool on) { seamFinderFlag = on; }
  virtual void setColorAdjustment(bool on);
  virtual void setColorAdjustMethodType(int method) { colorAdjustMethodType = method; }
  virtual void setTransformType(TRANSFORMTYPE type) { transformType = type; }
  virtual void setOptflowType(OPTFLOWTYPE type) { optflowType = type; }
  // Only stores the size; the maps are allocated from it during init, so a later change needs
  // another init.
  virtual void setMapSize(int width, int height) {
    mapWidth = width;
    mapHeight = height;
  }
  virtual void setBeltImgAccuracyLevel(int level);
  // Switching it on shrinks the working belt too, so its order relative to setSpeed and
  // setBlendAngle matters: the last call decides the size.
  virtual void setMultiResMatchFlag(bool on);
  virtual void setCudaAsBlenderFlag(bool on);
  virtual void setRealTimeRunning(bool on) { realTimeRunning = on; }
  virtual void setStitchModeOfDIS(lumo::StitchModeOfDIS mode) { stitchModeOfDIS = mode; }
  // Moves the cancel flag to -1 for good; returns its previous value.
  virtual int cancelBlend() { return cancelState.exchange(-1); }
  virtual void setAIBlendFlag(bool on) { aiBlendFlag = on; }
  virtual void setFisheye2SphereMap(cv::InputArray map);
  virtual void setFisheye2SphereMapForStillVane(cv::InputArray map);
  virtual void setTemplateAlpha(cv::InputArray alpha);
  virtual void setSmallestBlendAngle(float angle);
  virtual void setColorGainMap(cv::Mat gain);
  virtual void setLogoImage(cv::InputArray) {}
  // SeamlessBlenderImpl hands the rotation to the template blender that init creates, so there it
  // is set after init and again after each further init.
  virtual void setRotation(cv::InputArray rotation) = 0;
  virtual lumo::aError init(const std::string& offsetText) = 0;
  virtual lumo::aError initDynamicStitcher(int matchMode, int rematchPeriod, std::string name,
                                           bool useHandRanges, bool rematchFilter,
                                           bool detectStaticRegions, bool preBlur, int gridRows,
                                           int blocksPerRow);
  virtual void resetDynamicStitcher();
  virtual void resetOpticalFlow();
  virtual void setFisheyeSize(int width, int height);
  virtual void updateFisheye2SphereMapUsingLastFlow();
  virtual int blendImageWithNotSetImage(cv::InputArray image, cv::InputOutputArray out);
  virtual int blendImage(cv::InputArray image, cv::InputOutputArray out);
  virtual int blendFrame(cv::InputArray frame, cv::InputOutputArray out);
  virtual int blendFrame(cv::InputArray left, cv::InputArray right, cv::InputOutputArray out);
  // setImage, setFrame and blendImage are overloaded. A variant that overrides one overload hides
  // the others of that name unless it re-exports them with a using declaration, as
  // SeamlessBlenderBGR does.
  virtual int setImage(cv::InputArray image);
  virtual int setFrame(cv::InputArray frame);
  virtual int setFrame(cv::InputArray left, cv::InputArray right);
  virtual int setFrame(std::vector<cv::_InputArray> frames);
  virtual int setImage(cv::InputArray image, bool flag);
  virtual int setImage(cv::InputArray left, cv::InputArray right, bool flag);
  virtual int blendImage(cv::InputArray image, cv::InputOutputArray out, bool flag);
  virtual int blendImage(cv::InputArray left, cv::InputArray right, cv::InputOutputArray out,
                         bool flag);
  // Returns -1 without logging; the same holds for the pointer pair below.
  virtual int setFrame(const std::vector<lumo::GpuMem>&) { return -1; }
  virtual int setFrame(void*, void*) { return -1; }
  virtual int blendImageAI(cv::InputArray left, cv::InputArray right, cv::InputArray belt,
                           cv::InputOutputArray out);
  virtual void getLeftAlpha(cv::InputOutputArray out);
  virtual void getRightAlpha(cv::InputOutputArray out);
  virtual void getLeftMap(cv::InputOutputArray out);
  virtual void getRightMap(cv::InputOutputArray out);
  virtual void getFish2SphereMap(cv::InputOutputArray out);
  virtual void getLeftTemplateAlpha(cv::InputOutputArray out, MAPTYPE type);
  virtual void getRightTemplateAlpha(cv::InputOutputArray out, MAPTYPE type);
  virtual void getLeftMap(cv::InputOutputArray out, MAPTYPE type);
  virtual void getRightMap(cv::InputOutputArray out, MAPTYPE type);
  virtual int getAlphaIndex();
  virtual void getSphere2LineMap(cv::InputOutputArray left, cv::InputOutputArray right);
  virtual void getLine2SphereMap(cv::InputOutputArray out);
  virtual void getFlow(cv::InputOutputArray left, cv::InputOutputArray right);
  virtual void getBeltImages(cv::InputOutputArray left, cv::InputOutputArray right);
  virtual void getBeltImages(cv::InputArray left, cv::InputArray right,
                             cv::InputOutputArray leftBelt, cv::InputOutputArray rightBelt);
  virtual void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int width, int height);
  virtual void calcFisheyeColorAdjustMap(cv::InputOutputArray out, int width, int height);
  virtual void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& indexMap, int width,
                                 int height);
  virtual void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                                float shrinkRate, float maskAngle);
  virtual void resetFrame() {}
  // Hook that SeamlessBlenderImpl::init runs once the lens data is accepted; the override there
  // picks the template blender, so it must leave one behind.
  virtual void beforeInit() {}
  // Runs as the last step of SeamlessBlenderImpl::init, when maps, alphas and flow are ready. It
  // is inside the try block, so an exception thrown here makes init fail.
  virtual void afterInit() {}

 protected:
  friend class SeamlessBlender;  // the camera-mode setters write the state directly
  friend class SeamlessBlenderTestPeer;

  TRANSFORMTYPE transformType = SPHERE;
  PANOTYPE panoType = PANO;
  BLENDERTYPE blenderType = NV12_CPU;
  SPEED speed = FAST;
  // Held as an integer and cast back to FISHEYEARRANGEMENT when init passes it on.
  int32_t fisheyeArrangement = FISHEYE_SIDE_BY_SIDE;
  bool droneFlag = false;
  bool standUpFlag = false;
  // A result, not a setting: init overwrites it with the template blender's dualAlphaSetFlag.
  bool bodyOcclusionFlag = false;
  bool bulletTimeVideoFlag = false;
  bool selfi4KVideoFlag = false;
  bool kessaMaskFlag = false;
  int32_t coldShoeFlag = 0;
  int32_t colorAdjustMethodType = 0;
  std::string offsetString;
  vlm::Offset offset;
  // This list and those down to imageHeight run in parallel, one entry per lens in the same order;
  // init demands two entries in each.
  std::vector<Lens::LENSTYPE> lensType;
  Lens::LENSVER lensVersion = 0;
  std::vector<float> fov;
  std::vector<float> circleCenterX, circleCenterY, circleRadius;
  // Three lists, one per angle, each indexed by lens: eulerAngles[k][i] is angle k of lens i.
  std::vector<float> eulerAngles[3];
  std::vector<int32_t> imageWidth, imageHeight;
  std::vector<int32_t> fisheyeWidth, fisheyeHeight;
  int32_t offsetVersion = 0;
  // Scales only the angle given to the template blender. With angle 16 and rate 0.5 that blender
  // gets 8, while the belt keeps the width derived from 16.
  float blendAngleRate = 1.0f;
  // Size of the sphere map for one lens. The per-lens maps are stacked vertically, so with 800 x
  // 400 the first lens has rows 0 to 399 and the second rows 400 to 799.
  int32_t mapWidth = 800;
  int32_t mapHeight = 400;
  // 0 until an offset or a fisheye size is set; SeamlessBlenderImpl::init accepts only 2.
  int32_t lensCount = 0;
  // Working belt size, used for the belt maps and flow; the full size below is the reference it is
  // scaled from.
  int32_t beltWidth = 180;
  int32_t beltHeight = 3240;
  // Must agree with the default blendAngle: (16 + 4) * 9 = 180.
  int32_t fullBeltWidth = 180;
  int32_t fullBeltHeight = 3240;
  float blendAngle = 16.0f;
  float lowerBlendAngle = 2.0f;
  // Range in degrees covered by the belt height. The default spans 400 degrees, 40 more than a
  // full turn; over 3240 rows that is 8.1 rows per degree.
  float beltStartAngle = -200.0f;
  float beltEndAngle = 200.0f;
  // SeamlessBlenderImpl::init tells 4, 5 and 6 apart: 4 and 5 prepare render bounds, 5 also the
  // DIS flow, and 6 the block flow.
  OPTFLOWTYPE optflowType = static_cast<OPTFLOWTYPE>(0);
  bool seamFinderFlag = false;
  bool colorAdjustment = false;
  bool realTimeRunning = false;
  lumo::StitchModeOfDIS stitchModeOfDIS = static_cast<lumo::StitchModeOfDIS>(1);
  bool camBottomFlag = false;
  bool multiResMatchFlag = false;
  // Part of the belt on which the flow is computed. getMapAndAlpha sets it to the whole belt or,
  // for some lenses with flow type 4, to a centred strip of full height.
  cv::Rect flowRect;
  bool aiBlendFlag = false;
  bool beltImgIntensityAdjustFlag = false;
  int32_t frameCounter = 0;
  // The view-limited belt regions (no setter switches them on).
  bool viewLimitedBeltFlag = false;
  bool disparityLimitedBeltFlag = false;
  float viewYaw = 0.0f, viewPitch = 0.0f, viewHorizontalFov = 0.0f, viewVerticalFov = 0.0f,
        viewDistance = 0.0f;

 private:
  // 0 while blending is allowed, -1 after the base's cancelBlend.
  std::atomic<int32_t> cancelState{0};
};

}  // namespace stitcher
}  // namespace vlm
