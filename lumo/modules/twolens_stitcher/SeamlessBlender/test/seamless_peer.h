// Reaches the seamless blender's state for the tests, and a camera of the template blender's
// test rig for the ones that initialise it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "twolens_rig.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlender.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher {

// Accessors carry the name of the member they expose and return it by non-const reference, so
// tests can write state as well as read it. The facade is not a SeamlessBlenderBase, so its
// members are reached through the static functions instead.
class SeamlessBlenderTestPeer {
 public:
  explicit SeamlessBlenderTestPeer(SeamlessBlenderBase& b) : b_(b) {}
  // Returned by reference, so a test can swap the facade's implementation as well as look at it.
  static std::shared_ptr<SeamlessBlenderBase>& implementation(SeamlessBlender& f) {
    return f.implementation;
  }
  static BLENDERTYPE blenderType(const SeamlessBlender& f) { return f.blenderType; }
  static PANOTYPE panoType(const SeamlessBlender& f) { return f.panoType; }

  SeamlessBlenderBase& base() { return b_; }
  // Throws std::bad_cast if the blender does not derive from SeamlessBlenderImpl. The SBT_IMPL
  // accessors all go through here and share that condition, while the SBT_FIELD ones work on any
  // SeamlessBlenderBase.
  SeamlessBlenderImpl& impl() { return dynamic_cast<SeamlessBlenderImpl&>(b_); }

// SBT_FIELD(int32_t, mapWidth) becomes int32_t& mapWidth() { return b_.mapWidth; }. The type given
// must be the member's declared type, because a non-const reference cannot bind to a converted
// value. A type with a bare comma in it, such as a std::map, would be split into two macro
// arguments. SBT_IMPL below follows the same pattern.
#define SBT_FIELD(type, name) \
  type& name() { return b_.name; }
  SBT_FIELD(TRANSFORMTYPE, transformType)
  SBT_FIELD(PANOTYPE, panoType)
  SBT_FIELD(BLENDERTYPE, blenderType)
  SBT_FIELD(SPEED, speed)
  SBT_FIELD(int32_t, fisheyeArrangement)
  SBT_FIELD(bool, droneFlag)
  SBT_FIELD(bool, standUpFlag)
  SBT_FIELD(bool, bodyOcclusionFlag)
  SBT_FIELD(bool, bulletTimeVideoFlag)
  SBT_FIELD(bool, selfi4KVideoFlag)
  SBT_FIELD(bool, kessaMaskFlag)
  SBT_FIELD(int32_t, coldShoeFlag)
  SBT_FIELD(int32_t, colorAdjustMethodType)
  SBT_FIELD(std::vector<Lens::LENSTYPE>, lensType)
  SBT_FIELD(std::vector<int32_t>, fisheyeWidth)
  SBT_FIELD(std::vector<int32_t>, fisheyeHeight)
  SBT_FIELD(std::vector<float>, circleCenterX)
  SBT_FIELD(std::vector<float>, circleCenterY)
  SBT_FIELD(std::vector<float>, circleRadius)
  SBT_FIELD(std::vector<int32_t>, imageHeight)
  SBT_FIELD(float, blendAngleRate)
  SBT_FIELD(int32_t, mapWidth)
  SBT_FIELD(int32_t, mapHeight)
  SBT_FIELD(int32_t, lensCount)
  SBT_FIELD(int32_t, beltWidth)
  SBT_FIELD(int32_t, beltHeight)
  SBT_FIELD(int32_t, fullBeltWidth)
  SBT_FIELD(int32_t, fullBeltHeight)
  SBT_FIELD(float, blendAngle)
  SBT_FIELD(float, lowerBlendAngle)
  SBT_FIELD(float, beltStartAngle)
  SBT_FIELD(float, beltEndAngle)
  SBT_FIELD(OPTFLOWTYPE, optflowType)
  SBT_FIELD(bool, seamFinderFlag)
  SBT_FIELD(bool, colorAdjustment)
  SBT_FIELD(bool, realTimeRunning)
  SBT_FIELD(lumo::StitchModeOfDIS, stitchModeOfDIS)
  SBT_FIELD(bool, camBottomFlag)
  SBT_FIELD(bool, multiResMatchFlag)
  SBT_FIELD(cv::Rect, flowRect)
  SBT_FIELD(bool, aiBlendFlag)
  SBT_FIELD(bool, beltImgIntensityAdjustFlag)
  SBT_FIELD(int32_t, frameCounter)
  SBT_FIELD(bool, viewLimitedBeltFlag)
  SBT_FIELD(bool, disparityLimitedBeltFlag)
#undef SBT_FIELD

#define SBT_IMPL(type, name) \
  type& name() { return impl().name; }
  SBT_IMPL(float, smallestBlendAngle)
  SBT_IMPL(cv::Mat, sphereMap)
  SBT_IMPL(cv::Mat, leftLine2SphereMap)
  SBT_IMPL(cv::Mat, leftFisheye2LineMap)
  SBT_IMPL(cv::Mat, rightFisheye2LineMap)
  SBT_IMPL(cv::Mat, leftSphere2LineMap)
  SBT_IMPL(cv::Mat, rightSphere2LineMap)
  SBT_IMPL(cv::Mat, leftFlow)
  SBT_IMPL(cv::Mat, rightFlow)
  SBT_IMPL(std::vector<cv::Rect>, mapROI)
  SBT_IMPL(std::shared_ptr<lumo::of::OpticalFlow>, opticalFlow)
  SBT_IMPL(vlm::DynamicSticher, dynamicStitcher)
  SBT_IMPL(bool, dynamicStitcherReady)
  SBT_IMPL(std::shared_ptr<TemplateBlenderImpl>, templateBlender)
  SBT_IMPL(cv::Mat, fisheye2SphereMap)
  SBT_IMPL(cv::Mat, leftSphereAlpha)
  SBT_IMPL(cv::Mat, rightSphereAlpha)
  SBT_IMPL(cv::Mat, leftTemplateAlpha)
  SBT_IMPL(cv::Mat, rightTemplateAlpha)
  SBT_IMPL(std::vector<cv::Mat>, sphereAlphas)
  SBT_IMPL(int32_t, beltImgAccuracyLevel)
  SBT_IMPL(std::vector<cv::Mat>, validRegionMasks)
  SBT_IMPL(int32_t, alphaEdgeCol)
  SBT_IMPL(int32_t, alphaEdgeColMirrored)
  SBT_IMPL(float, alphaEdgeRightAlpha)
  SBT_IMPL(int32_t, renderBoundCol)
  SBT_IMPL(int32_t, renderBoundColMirrored)
  SBT_IMPL(int32_t, renderBoundRowBegin)
  SBT_IMPL(int32_t, renderBoundRowEnd)
  SBT_IMPL(int32_t, alphaIndex)
  SBT_IMPL(cv::Mat, leftBeltImage)
  SBT_IMPL(cv::Mat, rightBeltImage)
  SBT_IMPL(cv::Mat, leftFullBeltImage)
  SBT_IMPL(cv::Mat, rightFullBeltImage)
  SBT_IMPL(float, beltIntensityGridScale)
  SBT_IMPL(std::vector<std::vector<cv::Rect>>, beltIntensityGrids)
  SBT_IMPL(SeamlessBlenderImpl::FlowStep, flowStepForTest)
#undef SBT_IMPL

 private:
  // Not owned. A temporary such as Peer(b).leftBeltImage() is fine, because the reference it
  // returns points into the blender and not into the peer; it stays valid as long as the blender
  // does.
  SeamlessBlenderBase& b_;
};

}  // namespace stitcher
}  // namespace vlm

namespace sb2_test {

// Log records of every level, from both streams.
inline void startLog() {
  // GoogleTest allows one capture per stream at a time, so each startLog needs its takeLog before
  // the next startLog.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
}
// Ends both captures and gives the streams back. All of stdout comes before all of stderr, so the
// text can be searched for a message but does not show the order of records across the two
// streams.
inline std::string takeLog() {
  const std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

// Builds the offset text that the blenders' init takes, from a rig camera with its default values
// and only the lens type changed. Frames rendered from a default camera of the rig keep the rest
// of the geometry in common with it.
inline std::string offsetOf(int lensType) {
  twolens_rig::Camera cam;
  cam.lensType = lensType;
  return twolens_rig::offsetText(cam);
}

}  // namespace sb2_test
