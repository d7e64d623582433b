// lumo::of::OpticalFlow: the one entry point for dense optical flow between two 8-bit views.
// The caller picks an algorithm by number; the facade owns one flow object per direction,
// converts and blurs the caller's images in place, and runs the two directions as two tasks.
//
//   auto of = lumo::of::OpticalFlow::create(lumo::of::ALGO_FDS, false);
//   of->setMaxDisparity({40, 4}, {40, 4});
//   of->init(lumo::of::ALGO_FDS, width, height);
//   of->calc(view0, view1, flow01, flow10);   // view0 and view1 become grey and blurred
//
// One facade serves one calling thread at a time; independent facades may run in parallel.
// Errors raised by the flow objects (cv::Exception for a rejected image) reach the caller, from
// either direction task.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace lumo {

class BlockFlow;

namespace flow {
class DISOpticalFlow;
class Surround360;
class ODSFlow;
class FDSFlow;
class DynamicStitcher;
struct DynamicStitcherParams;
}  // namespace flow

namespace of {

enum Algo : int {
  ALGO_DIS = 0,
  ALGO_SURROUND360 = 1,
  ALGO_ODS = 2,
  ALGO_FDS = 4,
  ALGO_BLOCK_FLOW = 5,
  ALGO_DYNAMIC_STITCHER = 6,
};

// Temporal median of the belt flow; any other value acts as off.
enum TemporalFilterLevel : int {
  TEMPORAL_FILTER_OFF = 0,
  TEMPORAL_FILTER_3_FRAMES = 1,
  TEMPORAL_FILTER_10_FRAMES = 2,
};

class OpticalFlowTestPeer;

class OpticalFlow {
 public:
  // forwardOnly: build no backward flow object (the two-output calls then compute flow01 only).
  OpticalFlow(Algo algo, bool forwardOnly);
  ~OpticalFlow();
  OpticalFlow(const OpticalFlow&) = delete;
  OpticalFlow& operator=(const OpticalFlow&) = delete;

  static std::shared_ptr<OpticalFlow> create(Algo algo, bool forwardOnly);

  // Hands the stored settings to the flow objects; call once after the setters, before calc.
  void init(Algo algo, int width, int height);

  // Forward flow of two 8-bit grey images, no conversion or blur (algorithms 0, 1 and 4).
  void calc(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& flow);
  // Both directions; I0 and I1 are replaced by their grey, blurred versions.
  void calc(cv::Mat& I0, cv::Mat& I1, cv::Mat& flow01, cv::Mat& flow10);
  // Both directions for the next frame pair of a sequence, held still where nothing moves.
  void calcWithMotion(cv::Mat& I0, cv::Mat& I1, cv::Mat& flow01, cv::Mat& flow10);
  // Motion mask of two grey images against their backgrounds: 0 still, 1 changed, 255 dense.
  void calcMotion(const cv::Mat& I0, const cv::Mat& I1, cv::Mat& background0,
                  cv::Mat& background1, cv::Mat& mask);

  void setMaxDisparity(cv::Vec2f d01, cv::Vec2f d10);
  void setTemporalMedianFilterLevelInDIS(TemporalFilterLevel level);
  void setPatchStrideInDIS(int stride);
  void setUseLowTextureConstraintInDIS(bool use, float threshold);

  // Valid regions and patch-row bands of the belt flow (algorithm 4).
  void setValidRegionMasks(std::vector<cv::Mat>& masks);
  void setDynamicValidRegions(std::vector<cv::Rect>& rectangles);
  void mergeSmallDisparityRowsForFDS();
  void getVerticalBlockRanges(std::vector<cv::Vec2i>& ranges, int height);
  void getVerticalBlockDisparity(std::vector<cv::Vec2f>& disparity);

 private:
  friend class OpticalFlowTestPeer;

  void convertToGrey(cv::Mat& I0, cv::Mat& I1) const;
  void blur(cv::Mat& I0, cv::Mat& I1) const;
  void blendBackground(cv::Mat& background, const cv::Mat& image) const;

  Algo algo;
  cv::Mat background0;
  cv::Mat background1;
  cv::Mat motionMask;
  std::vector<cv::Mat> validMasks;
  std::shared_ptr<flow::DISOpticalFlow> disFlow01, disFlow10;
  std::shared_ptr<flow::Surround360> patchMatchFlow01, patchMatchFlow10;
  std::shared_ptr<flow::ODSFlow> odsFlow01, odsFlow10;
  std::shared_ptr<BlockFlow> blockFlow01, blockFlow10;
  std::shared_ptr<flow::FDSFlow> fdsFlow01, fdsFlow10;
  std::shared_ptr<flow::DynamicStitcher> dynamicStitcher;
  int32_t motionThreshold = 10;
  float motionDensity = 0.2f;
  float backgroundRate = 0.3f;

 public:
  float blurSigma = 1.8f;

 private:
  bool maxDisparitySet = false;
  cv::Vec2f maxDisparity01;
  cv::Vec2f maxDisparity10;

 public:
  bool singleFrameMode = false;

 private:
  TemporalFilterLevel temporalFilterLevel = TEMPORAL_FILTER_3_FRAMES;
  int32_t patchStride = 3;
  bool useLowTextureConstraint = false;
  float lowTextureThreshold = 800.0f;
  bool dynamicRegionsSet = false;

 public:
  bool clearMotionOutsideRegions = false;

 private:
  cv::Mat staticValidMask;
  cv::Mat dynamicValidMask;
  cv::Mat outsideRegionsMask;
  std::shared_ptr<flow::DynamicStitcherParams> dynamicStitcherParams;
};

}  // namespace of
}  // namespace lumo
