// vlm::stitcher::SeamlessBlenderImpl: the CPU two-lens seamless blender. `init` sets up and runs
// an owned template blender, takes over its maps and alphas (sharing their buffers), and builds
// the belt: the overlap band around the seam, Hb rows along the seam circle by Wb columns
// across it, with for each lens the belt-to-panorama map and the belt-to-fisheye map through
// which the per-frame belt images are sampled, the panorama-to-belt map of the blend band, the
// seamless blend weights and the part of the belt the flow engines work on (`flowRect`).
//
//   SeamlessBlenderNV12 b;
//   b.setOptflowType(vlm::DYNAMIC_STITCHER);
//   if (b.init(offsetText).code != 0) return;
//   b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
//
// One caller thread at a time; the row loops run on the kerfabase loops. The static map
// operations hold no state and may run on any thread with outputs of their own.
#pragma once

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
};

}  // namespace stitcher
}  // namespace vlm
