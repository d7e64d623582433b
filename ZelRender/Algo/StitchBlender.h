// The two-lens seamless blender as the stitch path sees it. The stitcher makes its blender
// through MakeStitchBlender, whose factory tests replace with a recording fake; the default
// factory wraps vlm::stitcher::SeamlessBlender and forwards every call unchanged.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "twolens_stitcher/SeamlessBlender/SeamlessBlender.h"

namespace vlm {
namespace stitcher {
class AsyncMapUpdater;
}  // namespace stitcher
}  // namespace vlm

namespace zelrender {

class StitchBlender {
 public:
  virtual ~StitchBlender() = default;

  virtual void setFisheyeArrangement(vlm::FISHEYEARRANGEMENT arrangement) = 0;
  virtual void setRealTimeRunning(bool on) = 0;
  virtual void setStitchModeOfDIS(lumo::StitchModeOfDIS mode) = 0;
  virtual void setBeltImgIntensityAdjustFlag(bool on) = 0;
  virtual void setOptflowType(vlm::OPTFLOWTYPE type) = 0;
  virtual void setSpeed(vlm::SPEED speed) = 0;
  virtual void setBlenderAnlgeRate(float rate) = 0;
  virtual void setMapSize(int width, int height) = 0;
  virtual void setFisheyeSize(int width, int height) = 0;
  virtual void setSORRARStandUpFlag(bool on) = 0;
  virtual void setSmallestBlendAngle(float angle) = 0;
  virtual void setBeltImgAccuracyLevel(int level) = 0;
  virtual void setDroneFlag(bool on) = 0;
  virtual void setSORRAK2ColdShoeFlag(int value) = 0;
  virtual void set4KSelfiVideoFlag(bool on) = 0;
  virtual void setBulletTimeVideoFlag(bool on) = 0;

  virtual lumo::aError init(const std::string& offset) = 0;
  virtual lumo::aError initDynamicStitcher(int matchMode, int rematchPeriod, std::string name,
                                           bool useHandRanges, bool rematchFilter,
                                           bool detectStaticRegions, bool preBlur, int gridRows,
                                           int blocksPerRow) = 0;
  virtual void setFisheye2SphereMapForStillVane(cv::InputArray map) = 0;

  virtual int setImage(cv::InputArray image) = 0;
  virtual int setFrame(cv::InputArray frame) = 0;
  virtual int setFrame(cv::InputArray left, cv::InputArray right) = 0;
  virtual int setFrame(const std::vector<lumo::GpuMem>& frames) = 0;

  virtual void getLeftMap(cv::InputOutputArray out, vlm::MAPTYPE type) = 0;
  virtual void getRightMap(cv::InputOutputArray out, vlm::MAPTYPE type) = 0;
  virtual void getLeftAlpha(cv::InputOutputArray out) = 0;
  virtual void getRightAlpha(cv::InputOutputArray out) = 0;
  virtual void getLeftTemplateAlpha(cv::InputOutputArray out, vlm::MAPTYPE type) = 0;
  virtual int getAlphaIndex() = 0;
  virtual void getFlow(cv::InputOutputArray left, cv::InputOutputArray right) = 0;
  virtual void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int width,
                                                  int height) = 0;
  virtual void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                                float shrinkRate) = 0;

  // Binds the asynchronous map updater to this blender (the updater's `init`).
  virtual void BindMapUpdater(vlm::stitcher::AsyncMapUpdater& updater) = 0;
  // Forget the temporal state (matches, flow) before a frame that does not follow the last.
  virtual void resetDynamicStitcher() = 0;
  virtual void resetOpticalFlow() = 0;
};

using StitchBlenderFactory =
    std::function<std::unique_ptr<StitchBlender>(vlm::BLENDERTYPE type, vlm::PANOTYPE panoType)>;

// A blender from the current factory (the seamless blender unless a test installed another).
std::unique_ptr<StitchBlender> MakeStitchBlender(vlm::BLENDERTYPE type, vlm::PANOTYPE panoType);

// Installs `factory` and answers the one it replaces; an empty factory restores the default.
StitchBlenderFactory SetStitchBlenderFactory(StitchBlenderFactory factory);

}  // namespace zelrender
