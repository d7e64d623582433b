// vlm::stitcher::SeamlessBlenderImpl: the CPU two-lens seamless blender. `init` sets up and runs
// an owned template blender, takes over its maps and alphas (sharing their buffers), and builds
// the belt: the overlap band around the seam, Hb rows along the seam circle by Wb columns
// across it, with for each lens the belt-to-panorama map and the belt-to-fisheye map through
// which the per-frame belt images are sampled, the panorama-to-belt map of the blend band, the
// seamless blend weights and the part of the belt the flow engines work on (`flowRect`). Each
// frame (setImage / setFrame) remaps the two belt images, measures the flow between them and
// warps the blend band of the fisheye-to-sphere map in place, in the buffer the template
// blender blends with.
//
//   SeamlessBlenderNV12 b;
//   b.setOptflowType(vlm::DYNAMIC_STITCHER);
//   if (b.init(offsetText).code != 0) return;
//   b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
//   b.setFrame(cv::InputArray(grey));            // then blendImageWithNotSetImage, or the queries
//
// One caller thread at a time; the row loops run on the kerfabase loops. The static map
// operations hold no state and may run on any thread with outputs of their own.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "flow/DynamicStitcher/dynamic_belt_image.h"
#include "flow/DynamicStitcher/dynamic_stitcher.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace lumo {
namespace of {
class OpticalFlow;
}
}  // namespace lumo

namespace vlm {
namespace stitcher {

class SeamlessBlenderImpl : public SeamlessBlenderBase {
 public:
  using FlowStep = std::function<void(cv::Mat& left, cv::Mat& right, cv::Mat& leftFlow,
                                      cv::Mat& rightFlow, int frameMode)>;

  SeamlessBlenderImpl();
  ~SeamlessBlenderImpl() override;

  void setBeltImgAccuracyLevel(int level) override { beltImgAccuracyLevel = level; }
  void setColorGainMap(cv::Mat gain) override;
  void setLogoImage(cv::InputArray image) override;
  void setRotation(cv::InputArray rotation) override;
  lumo::aError init(const std::string& offsetText) override;
  lumo::aError initDynamicStitcher(int matchMode, int rematchPeriod, std::string name,
                                   bool useHandRanges, bool rematchFilter, bool detectStaticRegions,
                                   bool preBlur, int gridRows, int blocksPerRow) override;
  void resetDynamicStitcher() override;
  void resetOpticalFlow() override;
  int setFrame(const std::vector<lumo::GpuMem>& frames) override;
  int setFrame(void* first, void* second) override;
  using SeamlessBlenderBase::setFrame;
  void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int width, int height) override;
  // Radial gain against the fall-off towards each lens circle's rim, 1.0 elsewhere; lens 0 in
  // the left half, lens 1 in the right. Only a cv::Mat output is written.
  void calcFisheyeColorAdjustMap(cv::InputOutputArray out, int width, int height) override;
  void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& indexMap, int width,
                         int height) override;
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float shrinkRate,
                        float maskAngle) override;
  void beforeInit() override;
  void afterInit() override {}

  // Per-frame blend (frame_blend.cc). Every entry reaches getOpFisheye2SphereMap, which remaps
  // the two belt images, measures the flow between them and warps the blend band of `map` in
  // place; 0, or -4 / -10 / -11 with nothing written when a check fails.
  lumo::aError getOpFisheye2SphereMap(cv::InputArray images, cv::Mat& map, int frameMode);
  int setImage(cv::InputArray image, bool videoFrame) override;
  int setImage(cv::InputArray left, cv::InputArray right, bool videoFrame) override;
  int setImage(cv::InputArray image) override { return setImage(image, false); }
  int setFrame(cv::InputArray frame) override { return setImage(frame, true); }
  int setFrame(cv::InputArray left, cv::InputArray right) override {
    return setImage(left, right, true);
  }
  int setFrame(std::vector<cv::_InputArray> frames) override;
  int blendImage(cv::InputArray image, cv::InputOutputArray out, bool videoFrame) override;
  int blendImage(cv::InputArray left, cv::InputArray right, cv::InputOutputArray out,
                 bool videoFrame) override;
  int blendImage(cv::InputArray image, cv::InputOutputArray out) override {
    return blendImage(image, out, false);
  }
  int blendFrame(cv::InputArray frame, cv::InputOutputArray out) override {
    return blendImage(frame, out, true);
  }
  int blendFrame(cv::InputArray left, cv::InputArray right, cv::InputOutputArray out) override {
    return blendImage(left, right, out, true);
  }
  int blendImageWithNotSetImage(cv::InputArray image, cv::InputOutputArray out) override;
  int blendImageAI(cv::InputArray left, cv::InputArray right, cv::InputArray belt,
                   cv::InputOutputArray out) override;
  // Colour belt images of two given lens images (fisheyeArrangement 1, three channels), in the
  // blender's own belt members; the next frame recreates them single-channel.
  void getBeltImages(cv::InputArray left, cv::InputArray right, cv::InputOutputArray leftBelt,
                     cv::InputOutputArray rightBelt) override;
  // Picks the alpha set from the flows over the occluded band (bodyOcclusionFlag cameras).
  void testAlphaIndex();

  // Belt intensity adjustment (belt_intensity.cc).
  void initGridsForBeltIntensityAdjust(const cv::Mat& mask,
                                       std::vector<std::vector<cv::Rect>>& grids);
  void adjustIntensityOfInputImage(cv::Mat& leftBelt, cv::Mat& rightBelt,
                                   const std::vector<std::vector<cv::Rect>>& grids);
  // Interquartile mean grey level over the rectangles; 0 for no pixel or a colour image.
  static float calcRectMeanVal(const cv::Mat& image, const std::vector<cv::Rect>& rects);

  // Queries and setters (queries.cc). Plain queries hand out headers on the members' buffers.
  void getLeftAlpha(cv::InputOutputArray out) override;
  void getRightAlpha(cv::InputOutputArray out) override;
  void getLeftMap(cv::InputOutputArray out) override;
  void getRightMap(cv::InputOutputArray out) override;
  void getFish2SphereMap(cv::InputOutputArray out) override;
  void getLeftTemplateAlpha(cv::InputOutputArray out, MAPTYPE type) override;
  void getRightTemplateAlpha(cv::InputOutputArray out, MAPTYPE type) override;
  void getLeftMap(cv::InputOutputArray out, MAPTYPE type) override;
  void getRightMap(cv::InputOutputArray out, MAPTYPE type) override;
  int getAlphaIndex() override { return alphaIndex; }
  void getSphere2LineMap(cv::InputOutputArray left, cv::InputOutputArray right) override;
  void getLine2SphereMap(cv::InputOutputArray out) override;
  void getFlow(cv::InputOutputArray left, cv::InputOutputArray right) override;
  void getBeltImages(cv::InputOutputArray left, cv::InputOutputArray right) override;
  // Both share the caller's buffer; the still-vane form first converts it in place from
  // per-lens to side-by-side coordinates when fisheyeArrangement is 0, so the caller's map
  // changes too.
  void setFisheye2SphereMap(cv::InputArray map) override;
  void setFisheye2SphereMapForStillVane(cv::InputArray map) override;
  void setTemplateAlpha(cv::InputArray alpha) override;
  void setSmallestBlendAngle(float angle) override { smallestBlendAngle = angle; }
  // Cancels the template blender's blends (nothing before init); safe from any thread.
  int cancelBlend() override;
  static void convertFisheye2SphereMap_57KTo4K(cv::Mat& map);

  static void calcFisheyeColorAdjustMapImpl(const std::vector<float>& table, cv::Mat& view,
                                            int steps, float cx, float cy, float radius);

  // Set-up of init.
  void getMapAndAlpha(PANOTYPE type);

  // Belt geometry (belt_geometry.cc).
  void getLeftSphere2LineMap(cv::Mat& map, int lensIndex);
  void getRightSphere2LineMap(cv::Mat& map, int lensIndex);
  void getLeftLine2SphereMap(cv::Mat& map, const cv::Mat& alpha, int lensIndex);
  void getLeftSphereAlpha(cv::Mat& alpha, int lensIndex);
  void initRenderBoundParams();
  // Column -1 (and the alpha left as it was) when no column passes, or the row is outside.
  void calcLineAlphaEdge(int row, int& column, int& mirroredColumn, float& rightAlpha);
  // Rebuilds both fisheye-to-line maps from the current fisheye-to-sphere map.
  void getFisheye2LineMap();

  static void filterFisheye2LineMap(cv::Mat& leftMap, cv::Mat& rightMap);
  static void getFisheye2LineMap(const cv::Mat& leftFisheye2SphereMap,
                                 const cv::Mat& rightFisheye2SphereMap,
                                 const cv::Mat& leftSphere2LineMap,
                                 const cv::Mat& rightSphere2LineMap, cv::Mat& leftFisheye2LineMap,
                                 cv::Mat& rightFisheye2LineMap);
  // The fisheye-to-sphere map of one lens inside the blend band (0 < alpha < 1), sampled in the
  // belt where the flow moved the content; other pixels keep their values.
  static void getLeftLineSphereMap(const cv::Mat& fisheye2LineMap, const cv::Mat& flow,
                                   const cv::Mat& alpha, const cv::Mat& line2SphereMap,
                                   cv::Mat& fisheye2SphereMap, int);
  static void getRightLineSphereMap(const cv::Mat& fisheye2LineMap, const cv::Mat& flow,
                                    const cv::Mat& alpha, const cv::Mat& line2SphereMap,
                                    cv::Mat& fisheye2SphereMap, int);

  // Flow and dynamic stitcher set-up (flow_setup.cc).
  void initDISFlow();
  bool needNarrowBeltForDynamicStitch();
  void calcDynamicStitcherHandConstrainstRanges(std::vector<cv::Vec2i>& ranges);
  void calcCodeShoeRangesInBelt(std::vector<cv::Vec2i>& ranges);
  void calcCamBottomRangesInBelt(std::vector<cv::Vec2i>& ranges);
  void initDynamicBelt();
  void CalcDynamicBeltRegions(std::vector<cv::Rect>& regions);

  // Belt valid-region masks (belt_masks.cc).
  void calcLineImageMask(const cv::Mat& leftMap, const cv::Mat& rightMap,
                         std::vector<cv::Mat>& masks, bool mergeMasks, bool erodeMasks);
  void erodeBeltMasksUsingFisheyeMask(std::vector<cv::Mat>& masks,
                                      const std::vector<cv::Vec2i>& rowRanges, float maskAngle);

 protected:
  friend class SeamlessBlenderTestPeer;

  // Degrees of seam per belt row as the flow set-up counts them (range / rows).
  float degreesPerBeltRow() const;
  // (angle - start) / d, truncated and clamped to the flow rectangle's rows.
  int beltRowOfAngle(float angle, float d) const;
  Lens::LENSTYPE lens0Type() const { return lensType.empty() ? -1 : lensType[0]; }
  // out = fisheye2Sphere sampled at sphere2Line (both axes wrapped); out has sphere2Line's size.
  static void composeFisheye2LineMap(const cv::Mat& sphere2Line, const cv::Mat& fisheye2Sphere,
                                     cv::Mat& out);

  int32_t alphaIndex = 0;
  float smallestBlendAngle = 2.0f;
  cv::Mat sphereMap;
  cv::Mat leftLine2SphereMap;
  cv::Mat leftFisheye2LineMap;
  cv::Mat rightFisheye2LineMap;
  cv::Mat leftSphere2LineMap;
  cv::Mat rightSphere2LineMap;
  cv::Mat leftBeltImage, rightBeltImage;
  cv::Mat leftFullBeltImage, rightFullBeltImage;
  cv::Mat leftFlow, rightFlow;
  std::vector<cv::Rect> mapROI;
  std::shared_ptr<lumo::of::OpticalFlow> opticalFlow;
  vlm::DynamicSticher dynamicStitcher;
  bool dynamicStitcherReady = false;
  std::shared_ptr<TemplateBlenderImpl> templateBlender;
  cv::Mat fisheye2SphereMap;
  cv::Mat leftSphereAlpha;
  cv::Mat rightSphereAlpha;
  cv::Mat leftTemplateAlpha, rightTemplateAlpha;
  std::vector<cv::Mat> sphereAlphas;
  int32_t beltImgAccuracyLevel = 0;
  std::vector<cv::Mat> validRegionMasks;
  std::shared_ptr<lumo::dynamic_stitcher::DynamicBeltImage> dynamicBeltImage;
  int32_t alphaEdgeCol = 0;
  int32_t alphaEdgeColMirrored = 0;
  float alphaEdgeRightAlpha = 0.0f;
  int32_t renderBoundCol = 0;
  int32_t renderBoundColMirrored = 0;
  int32_t renderBoundRowBegin = -1;
  int32_t renderBoundRowEnd = -1;
  float beltIntensityGridScale = 0.5f;
  std::vector<std::vector<cv::Rect>> beltIntensityGrids;

  // Tests put a double in place of the measuring step (the engine of optflowType).
  FlowStep flowStepForTest;

 private:
  bool fullResolutionPath() const;
  // False (nothing measured) when the engine of optflowType does not exist.
  bool measureFlow(const cv::Mat& L, const cv::Mat& R, int frameMode);
  // One layout of a lens's part of the map (MAPTYPE 1/2 wrapped, else the shared member).
  void wrappedLensMap(cv::InputOutputArray out, int lens, MAPTYPE type);
};

}  // namespace stitcher
}  // namespace vlm
