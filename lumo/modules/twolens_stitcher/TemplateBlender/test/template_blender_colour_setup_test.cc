// Colour adjustment set-up of the template blender: the colour object measures on 10-degree
// alphas while the blends keep the configured angle, it runs the mean adjustment, and a lens
// made darker is evened out across the seam.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "twolens_rig.h"
#include "twolens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderBGR.h"

namespace {

using twolens_rig::Camera;
using vlm::stitcher::BlendKernel;
using vlm::stitcher::TemplateBlenderBGR;
using vlm::stitcher::TemplateBlenderTestPeer;

constexpr int kW = 400, kH = 200;

Camera camera(int lensType = 14) {
  Camera cam;
  cam.lensType = lensType;
  cam.lensSize = 240;
  return cam;
}

struct Blender {
  TemplateBlenderBGR b;
  TemplateBlenderTestPeer peer{b};
  Blender(bool colour, float angle, int method = 0, int lensType = 14) {
    b.setMapSize(kW, kH);
    b.setBlenderType(vlm::BGR_CPU);
    b.setBlendAngle(angle);
    b.setColorAdjustment(colour);
    b.setColorAdjustMethodType(method);
    EXPECT_EQ(b.init(twolens_rig::offsetText(camera(lensType))).code, 0);
  }
};

// The gains of a mean-adjustment object built by hand on the alphas and maps of a 10-degree
// blender of the lens type, after one frame.
cv::Mat handMadeGains(int lensType, const cv::Mat& frame, bool compensate) {
  Blender narrow(false, 10.0f, 0, lensType);
  vlm::ColorAdjustment byHand;
  vlm::Offset offset;
  offset.setOffset(twolens_rig::offsetText(camera(lensType)));
  byHand.setOffset(offset);
  byHand.setSphereMap(narrow.b.getSphereMap());
  std::vector<cv::Mat> alphas = {narrow.peer.leftAlpha(), 1.0 - narrow.peer.leftAlpha()};
  byHand.setEye2SphereAlpha(alphas);
  cv::Mat l, r;
  narrow.b.getLeftMap(l);
  narrow.b.getRightMap(r);
  std::vector<cv::Mat> maps = {l, r};
  byHand.setEye2SphereMap(maps);
  byHand.setMethodType(1);
  byHand.setBGRAlphaCompensate(compensate);
  byHand.setImage({frame, frame});
  cv::Mat gains;
  byHand.getBGRAlpha(gains);
  return gains.clone();
}

// Lens 1 (the right half of the frame) at 80 %.
cv::Mat darkerRightLens() {
  const Camera cam = camera();
  cv::Mat frame = twolens_rig::renderFrame(cam);
  cv::Mat right = frame.colRange(cam.lensSize, 2 * cam.lensSize);
  right.convertTo(right, CV_8UC3, 0.8);
  return frame;
}

TEST(TemplateBlenderColourSetup, OnlyMethodZeroWithTheFlagMakesTheObject) {
  struct Case { bool colour; int method; bool made; } cases[] = {
      {true, 0, true}, {false, 0, false}, {true, 4, false}, {true, 5, false}};
  for (const Case& c : cases) {
    Blender x(c.colour, 20.0f, c.method);
    EXPECT_EQ(x.peer.colorAdjustment() != nullptr, c.made) << c.colour << " " << c.method;
  }
  // The blends keep the configured angle.
  Blender coloured(true, 20.0f), plain(false, 20.0f);
  EXPECT_EQ(cv::norm(coloured.peer.leftAlpha(), plain.peer.leftAlpha(), cv::NORM_INF), 0.0);
  EXPECT_EQ(coloured.peer.chooseKernel(), BlendKernel::kLogoBGRAlpha);
}

TEST(TemplateBlenderColourSetup, TheObjectMeasuresOnTenDegreeAlphas) {
  Blender coloured(true, 20.0f);
  const cv::Mat frame = darkerRightLens();
  cv::Mat pano(kH, kW, CV_8UC3);
  ASSERT_EQ(coloured.b.blendImage(frame, pano), 0);
  cv::Mat gains;
  coloured.peer.colorAdjustment()->getBGRAlpha(gains);

  // The same object built by hand on the alphas of a 10-degree blender, mean adjustment.
  const cv::Mat expected = handMadeGains(14, frame, false);
  ASSERT_FALSE(gains.empty());
  EXPECT_EQ(cv::norm(gains, expected, cv::NORM_INF), 0.0);
  // Not the zero gains of an object that computes nothing.
  EXPECT_GT(cv::mean(gains)[0], 0.5);
}

// Lens types 15, 23 and 28 raise the gains towards the rim of the image circles; every other
// lens type leaves them as the mean adjustment makes them.
TEST(TemplateBlenderColourSetup, RimCompensationOnlyForLensTypes15_23_28) {
  for (int type : {15, 23, 28, 14, 19}) {
    SCOPED_TRACE(type);
    Blender coloured(true, 20.0f, 0, type);
    const cv::Mat frame = twolens_rig::renderFrame(camera(type));
    cv::Mat pano(kH, kW, CV_8UC3);
    ASSERT_EQ(coloured.b.blendImage(frame, pano), 0);
    cv::Mat gains;
    coloured.peer.colorAdjustment()->getBGRAlpha(gains);
    ASSERT_FALSE(gains.empty());
    const cv::Mat on = handMadeGains(type, frame, true);
    const cv::Mat off = handMadeGains(type, frame, false);
    ASSERT_GT(cv::norm(on, off, cv::NORM_INF), 0.01);  // the switch shows
    const bool compensated = type == 15 || type == 23 || type == 28;
    EXPECT_EQ(cv::norm(gains, compensated ? on : off, cv::NORM_INF), 0.0);
  }
}

// Mean |left - right| of the columns just outside the blend band at a quarter of the width.
double seamStep(const cv::Mat& pano, int halfBand) {
  const int seam = kW / 4;
  double sum = 0;
  int n = 0;
  for (int r = kH / 4; r < 3 * kH / 4; ++r) {
    const cv::Vec3b a = pano.at<cv::Vec3b>(r, seam - halfBand);
    const cv::Vec3b b = pano.at<cv::Vec3b>(r, seam + halfBand);
    for (int c = 0; c < 3; ++c) sum += std::abs(a[c] - b[c]);
    n += 3;
  }
  return sum / n;
}

TEST(TemplateBlenderColourSetup, ADarkerLensIsEvenedOutAcrossTheSeam) {
  const cv::Mat frame = darkerRightLens();
  Blender coloured(true, 10.0f), plain(false, 10.0f);
  cv::Mat fixedPano(kH, kW, CV_8UC3), rawPano(kH, kW, CV_8UC3);
  ASSERT_EQ(coloured.b.blendImage(frame, fixedPano), 0);
  ASSERT_EQ(plain.b.blendImage(frame, rawPano), 0);
  const cv::Mat reference = twolens_rig::referencePanorama(kW, kH);
  cv::Mat refGrey, fixedGrey;
  cv::cvtColor(reference, refGrey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(fixedPano, fixedGrey, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::countNonZero((fixedGrey == 0) & (refGrey > 8)), 0);
  const int halfBand = 8;  // 10 degrees span 11 columns at 400 columns
  const double refStep = seamStep(reference, halfBand);
  const double fixedStep = seamStep(fixedPano, halfBand) - refStep;
  const double rawStep = seamStep(rawPano, halfBand) - refStep;
  EXPECT_GT(rawStep, 5.0);
  EXPECT_LT(fixedStep, rawStep / 4) << "fixed " << fixedStep << " uncorrected " << rawStep;
}

}  // namespace
