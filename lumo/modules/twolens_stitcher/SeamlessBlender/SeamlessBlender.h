// vlm::stitcher::SeamlessBlender: the one entry point of the two-lens seamless blender. It holds
// the implementation of one blender type and forwards to it; the camera-mode setters and the
// belt size reach its state directly.
//
//   vlm::stitcher::SeamlessBlender b(vlm::NV12_CPU, vlm::PANO);
//   b.setOptflowType(vlm::DYNAMIC_STITCHER);
//   b.setSpeed(vlm::FAST);
//   if (b.init(offsetText).code != 0) return;          // the caller drops the blender
//   b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
//
// A type without an implementation (anything but 0, 4, 9, 13 and 19) holds none: every call logs
// "lumo: not support blender type" and answers -1, code -3 or nothing. One thread at a time.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"

namespace vlm {
namespace stitcher {

class SeamlessBlender {
 public:
  SeamlessBlender(BLENDERTYPE type, PANOTYPE panoType);
  ~SeamlessBlender();
  SeamlessBlender(const SeamlessBlender&) = delete;
  SeamlessBlender& operator=(const SeamlessBlender&) = delete;

  void setGlContext(const lumo::GlContext2Cl& context);
  int setFrame(const std::vector<lumo::GpuMem>& frames);
  void setSpeed(SPEED speed);
  void setFisheye2SphereMapForStillVane(cv::InputArray map);
  void setMapSize(int width, int height);
  void setFisheyeSize(int width, int height);
  void setBeltImgAccuracyLevel(int level);
  void setFisheyeArrangement(FISHEYEARRANGEMENT arrangement);
  void setBlenderAnlgeRate(float rate);
  void setSmallestBlendAngle(float angle);
  void setDroneFlag(bool on);
  void setRealTimeRunning(bool on);
  void setStitchModeOfDIS(lumo::StitchModeOfDIS mode);
  void setOptflowType(OPTFLOWTYPE type);
  lumo::aError init(const std::string& offset);
  lumo::aError initDynamicStitcher(int matchMode, int rematchPeriod, std::string name,
                                   bool useHandRanges, bool rematchFilter, bool detectStaticRegions,
                                   bool preBlur, int gridRows, int blocksPerRow);
  void resetDynamicStitcher();
  void resetOpticalFlow();
  int setImage(cv::InputArray image);
  int setFrame(cv::InputArray frame);
  int setFrame(cv::InputArray left, cv::InputArray right);
  // A cv::Mat also converts to a std::vector, which would make setFrame(mat) ambiguous.
  int setFrame(const cv::Mat& frame) { return setFrame(cv::InputArray(frame)); }
  void getLeftAlpha(cv::InputOutputArray out);
  void getRightAlpha(cv::InputOutputArray out);
  void getLeftTemplateAlpha(cv::InputOutputArray out, MAPTYPE type);
  int getAlphaIndex();
  void getLeftMap(cv::InputOutputArray out, MAPTYPE type);
  void getRightMap(cv::InputOutputArray out, MAPTYPE type);
  void getSphere2LineMap(cv::InputOutputArray left, cv::InputOutputArray right);
  void getLine2SphereMap(cv::InputOutputArray out);
  void getFlow(cv::InputOutputArray left, cv::InputOutputArray right);
  void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int width, int height);
  // Always with the lens's default mask angle.
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float shrinkRate);

  // Camera modes; switching one off leaves the belt range where it is.
  void setSORRARStandUpFlag(bool on);
  void setBulletTimeVideoFlag(bool on);
  void set4KSelfiVideoFlag(bool on);
  void setSORRAK2ColdShoeFlag(int value);
  void setBeltImgIntensityAdjustFlag(bool on);
  // The belt size as it stands (after the speed rule).
  void getBeltSize(int& width, int& height);

 private:
  friend class SeamlessBlenderTestPeer;

  // The implementation, or false with the error record when there is none.
  bool ready(const char* function);

  std::shared_ptr<SeamlessBlenderBase> implementation;
  BLENDERTYPE blenderType;
  PANOTYPE panoType;
};

}  // namespace stitcher
}  // namespace vlm
