/*
 * Checks ColorAdjust on tiny sphere maps whose expected factors are known, then on a generated
 * rig. Most cases follow the same path: set the offset text and sphere map, call init, then read
 * the compensation image. That image stacks lens 0's panorama above lens 1's, so the tests index
 * the lower half separately. The remaining cases cover setups that yield no tables and a sphere
 * map smaller than the stored one.
 */
#include "twolens_stitcher/ColorAdjustment/ColorAdjust.h"

#include <gtest/gtest.h>

#include "two_lens_rig.h"

namespace {

// A 2 x 2 sphere map of chosen directions (x only matters).
cv::Mat directions(float a, float b, float c, float d) {
  cv::Mat sphere(2, 2, CV_32FC3);
  const float xs[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    const float x = xs[i];
    // y completes a unit vector, so x must lie within -1 ... 1 or the root is NaN.
    sphere.at<cv::Vec3f>(i / 2, i % 2) = cv::Vec3f(x, std::sqrt(1 - x * x), 0);
  }
  return sphere;
}

vlm::ColorAdjust initialised(int lensType, const cv::Mat& sphere) {
  const two_lens_rig::Rig rig = two_lens_rig::makeRig(16, 8, 40, 200, lensType);
  vlm::ColorAdjust adjust;
  adjust.setOffset(rig.offsetText);
  adjust.setSphereMap(sphere);
  adjust.init();
  return adjust;
}

TEST(ColorAdjust, FactorsAtAxesAndBoundary) {
  // Boundary (x = 0), lens 0's axis, lens 1's axis, and distance 1.2 (x = -cos(0.6 pi)).
  const float atDistance12 = -std::cos(0.6f * 3.14159265f);
  const cv::Mat sphere = directions(0.0f, 1.0f, -1.0f, atDistance12);
  for (int type : {27, 17}) {
    SCOPED_TRACE(type);
    vlm::ColorAdjust adjust = initialised(type, sphere);
    const cv::Mat out = adjust.getCompensation();
    ASSERT_EQ(out.type(), CV_32FC3);
    ASSERT_EQ(out.size(), cv::Size(2, 4));
    auto t0 = [&](int i) { return out.at<cv::Vec3f>(i / 2, i % 2); };
    auto t1 = [&](int i) { return out.at<cv::Vec3f>(2 + i / 2, i % 2); };
    // On the boundary both lenses expect the same factor; on an axis the lens facing it expects 1
    // and the other 3.88.
    EXPECT_NEAR(t0(0)[0], 1.08f, 1e-5);
    EXPECT_NEAR(t1(0)[2], 1.08f, 1e-5);
    EXPECT_EQ(t0(1), cv::Vec3f::all(1));
    EXPECT_NEAR(t1(1)[1], 3.88f, 1e-5);
    EXPECT_NEAR(t0(2)[0], 3.88f, 1e-5);
    EXPECT_EQ(t1(2), cv::Vec3f::all(1));
    EXPECT_EQ(t0(3), cv::Vec3f::all(1));
    cv::Mat distance;
    adjust.getSphereDistance(distance, sphere);
    EXPECT_NEAR(distance.at<float>(1, 1), 1.2f, 1e-6);
  }
}

TEST(ColorAdjust, ResultIsTwoPanoramasHigh) {
  const two_lens_rig::Rig rig = two_lens_rig::makeRig(64, 32, 40, 200, 27);
  vlm::ColorAdjust adjust;
  adjust.setOffset(rig.offsetText);
  adjust.setSphereMap(rig.sphere);
  adjust.setEye2SphereAlpha(rig.alphas);
  adjust.setEye2SphereMap(rig.maps);
  adjust.init();
  const cv::Mat out = adjust.getCompensation();
  EXPECT_EQ(out.size(), cv::Size(64, 64));
  EXPECT_EQ(out.type(), CV_32FC3);
  // A new image on every call.
  EXPECT_NE(adjust.getCompensation().data, out.data);
}

TEST(ColorAdjust, NoTablesGiveAnEmptyResult) {
  const cv::Mat sphere = directions(0, 1, -1, 0.5f);
  vlm::ColorAdjust before;
  EXPECT_TRUE(before.getCompensation().empty());
  // Lens type 3 goes through every setup call and init, yet must still give an empty result.
  EXPECT_TRUE(initialised(3, sphere).getCompensation().empty());
  // A text without lenses is rejected and keeps lens type 0.
  vlm::ColorAdjust noLens;
  noLens.setOffset("");
  noLens.setSphereMap(sphere);
  noLens.init();
  EXPECT_TRUE(noLens.getCompensation().empty());
}

TEST(ColorAdjust, SmallerSphereMapThanStoredSizeReadsOnlyWhatItHas) {
  vlm::ColorAdjust adjust;
  // Stores a 2 x 2 size without calling init; the distance image below takes that size, not the 1
  // x 1 argument's.
  adjust.setSphereMap(directions(0, 1, -1, 0.5f));
  cv::Mat distance;
  adjust.getSphereDistance(distance, cv::Mat(1, 1, CV_32FC3, cv::Scalar(1, 0, 0)));
  ASSERT_EQ(distance.size(), cv::Size(2, 2));
  EXPECT_FLOAT_EQ(distance.at<float>(0, 0), 2.0f);
  // Cells beyond the smaller map must read 0.
  EXPECT_EQ(distance.at<float>(1, 1), 0.0f);
}

}  // namespace
