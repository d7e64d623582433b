// A blender that records what the stitch path asks of it and answers from a script.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "Algo/StitchBlender.h"
#include "Algo/StitcherImpl.h"

namespace zelrender {
namespace test {

struct BlenderScript {
  std::vector<std::string> calls;
  // calcFisheyeLuminaceCompensateAlpha: makes the answer for (width, height).
  std::function<cv::Mat(int, int)> colorAdjust;
  // calcFisheyeMaskv: makes the masks for (width, height).
  std::function<std::vector<cv::Mat>(int, int)> masks;
  int setFrameCode = 0;
  int setImageCode = 0;
  std::vector<std::vector<cv::Mat>> frames;  // every setFrame / setImage, images as passed
};

class ScriptedBlender final : public StitchBlender {
 public:
  explicit ScriptedBlender(BlenderScript& s) : s_(s) {}
  void setFisheyeArrangement(vlm::FISHEYEARRANGEMENT) override {}
  void setRealTimeRunning(bool) override {}
  void setStitchModeOfDIS(lumo::StitchModeOfDIS) override {}
  void setBeltImgIntensityAdjustFlag(bool) override {}
  void setOptflowType(vlm::OPTFLOWTYPE) override {}
  void setSpeed(vlm::SPEED) override {}
  void setBlenderAnlgeRate(float) override {}
  void setMapSize(int, int) override {}
  void setFisheyeSize(int, int) override {}
  void setSORRARStandUpFlag(bool) override {}
  void setSmallestBlendAngle(float) override {}
  void setBeltImgAccuracyLevel(int) override {}
  void setDroneFlag(bool) override {}
  void setSORRAK2ColdShoeFlag(int) override {}
  void set4KSelfiVideoFlag(bool) override {}
  void setBulletTimeVideoFlag(bool) override {}
  lumo::aError init(const std::string&) override { return lumo::aError(0, "", "lumo"); }
  lumo::aError initDynamicStitcher(int, int, std::string, bool, bool, bool, bool, int,
                                   int) override {
    s_.calls.push_back("initDynamicStitcher");
    return lumo::aError(0, "", "lumo");
  }
  void setFisheye2SphereMapForStillVane(cv::InputArray) override {}
  void resetDynamicStitcher() override { s_.calls.push_back("resetDynamicStitcher"); }
  void resetOpticalFlow() override { s_.calls.push_back("resetOpticalFlow"); }
  int setImage(cv::InputArray image) override {
    s_.calls.push_back("setImage");
    s_.frames.push_back(Images(image));
    return s_.setImageCode;
  }
  int setFrame(cv::InputArray frame) override {
    s_.calls.push_back("setFrame(1)");
    s_.frames.push_back({frame.getMat().clone()});
    return s_.setFrameCode;
  }
  int setFrame(cv::InputArray left, cv::InputArray right) override {
    s_.calls.push_back("setFrame(2)");
    s_.frames.push_back({left.getMat().clone(), right.getMat().clone()});
    return s_.setFrameCode;
  }
  int setFrame(const std::vector<lumo::GpuMem>&) override { return -1; }
  void getLeftMap(cv::InputOutputArray, vlm::MAPTYPE) override {}
  void getRightMap(cv::InputOutputArray, vlm::MAPTYPE) override {}
  void getLeftAlpha(cv::InputOutputArray) override {}
  void getRightAlpha(cv::InputOutputArray) override {}
  void getLeftTemplateAlpha(cv::InputOutputArray, vlm::MAPTYPE) override {}
  int getAlphaIndex() override { return 0; }
  void getFlow(cv::InputOutputArray, cv::InputOutputArray) override {}
  void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int w, int h) override {
    s_.calls.push_back("calcFisheyeLuminaceCompensateAlpha(" + std::to_string(w) + "," +
                       std::to_string(h) + ")");
    if (s_.colorAdjust) {
      s_.colorAdjust(w, h).copyTo(out);
    } else {
      out.release();
    }
  }
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int w, int h, float) override {
    s_.calls.push_back("calcFisheyeMaskv(" + std::to_string(w) + "," + std::to_string(h) + ")");
    masks = s_.masks ? s_.masks(w, h) : std::vector<cv::Mat>{};
  }
  void BindMapUpdater(vlm::stitcher::AsyncMapUpdater&) override {}

 private:
  static std::vector<cv::Mat> Images(cv::InputArray a) {
    std::vector<cv::Mat> out;
    if (a.kind() == cv::_InputArray::STD_VECTOR_MAT) {
      a.getMatVector(out);
      for (auto& m : out) m = m.clone();
    } else {
      out.push_back(a.getMat().clone());
    }
    return out;
  }
  BlenderScript& s_;
};

// Gives `stitcher` a ready scripted blender.
inline void InstallBlender(StitcherImpl& stitcher, BlenderScript& script) {
  stitcher.blender_ = std::make_unique<ScriptedBlender>(script);
  stitcher.blenderReady_ = true;
}

}  // namespace test
}  // namespace zelrender
