// The IMU-to-body rotation: the early outs, both branches, and the frame it writes.
#include <gtest/gtest.h>

#include "twolens_rig.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlender.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace {

using twolens_rig::Camera;
using vlm::stitcher::TemplateBlender;

// Offset text order per lens is yaw, pitch, roll; the rotation reads roll first.
Camera camera(int type, cv::Vec3f lens0, cv::Vec3f lens1) {  // (roll, pitch, yaw)
  Camera c;
  c.lensType = type;
  c.roll = {{lens0[0], lens1[0]}};
  c.pitch = {{lens0[1], lens1[1]}};
  c.yaw = {{lens0[2], lens1[2]}};
  return c;
}

void expectProperRotation(const cv::Mat& R, const char* name) {
  ASSERT_EQ(R.type(), CV_32FC1) << name;
  ASSERT_EQ(R.size(), cv::Size(3, 3)) << name;
  const cv::Mat I = R * R.t();
  EXPECT_LT(cv::norm(I, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-5) << name;
  EXPECT_NEAR(cv::determinant(R), 1.0, 1e-5) << name;
}

TEST(IMUToBody, LeavesTheRotationAloneWhereThereIsNoBodyFrame) {
  const cv::Mat filled = (cv::Mat_<float>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9);
  struct Case { const char* name; std::string text; } cases[] = {
      {"lens 0 level", twolens_rig::offsetText(camera(38, {0, 0, 0}, {3, 4, 5}))},
      {"lens 0 rolled 90", twolens_rig::offsetText(camera(38, {90, 0, 0}, {3, 4, 5}))},
      {"lens 0 rolled 180", twolens_rig::offsetText(camera(38, {180, 0, 0}, {3, 4, 5}))},
      {"type 17", twolens_rig::offsetText(camera(17, {3, 2, 1}, {3, 4, 5}))},
      {"type 27", twolens_rig::offsetText(camera(27, {3, 2, 1}, {3, 4, 5}))},
      {"one lens", "1_1440.500_1440.000_1440.000_1.000_2.000_3.000_2880_2880_294"},
      {"not an offset", "nonsense"},
      // Lens axes in the x-z plane, mirrored about z: their mean and normal both lie in the
      // x-y plane, so the frame would be built around ez itself.
      {"p along ez", twolens_rig::offsetText(camera(38, {0, -30, 0}, {0, 150, 0}))},
  };
  for (const Case& k : cases) {
    cv::Mat empty;
    TemplateBlender::getRotationFromIMUToBody(k.text, empty);
    EXPECT_TRUE(empty.empty()) << k.name;
    cv::Mat kept = filled.clone();
    vlm::stitcher::TemplateBlenderImpl::getRotationFromIMUToBody(k.text, kept);
    EXPECT_EQ(cv::norm(kept, filled, cv::NORM_INF), 0) << k.name;
  }
}

TEST(IMUToBody, BackToBackLensesTakeTheParallelBranch) {
  // Zero pitch and yaw put the axes exactly opposite whatever the rolls.
  cv::Mat r38, r71;
  TemplateBlender::getRotationFromIMUToBody(
      twolens_rig::offsetText(camera(38, {10, 0, 0}, {-4, 0, 0})), r38);
  TemplateBlender::getRotationFromIMUToBody(
      twolens_rig::offsetText(camera(71, {10, 0, 0}, {-4, 0, 0})), r71);
  expectProperRotation(r38, "type 38");
  expectProperRotation(r71, "type 71");
  EXPECT_GT(cv::norm(r38, r71, cv::NORM_INF), 0.5);
}

TEST(IMUToBody, TiltedPairsGiveAProperRotation) {
  struct Case { const char* name; int type; cv::Vec3f lens0, lens1; } cases[] = {
      {"small tilts", 40, {2, 3, 1}, {-1, 4, -2}},
      {"pitched apart", 59, {1, 8, 0}, {0, -6, 3}},
      {"rolled and yawed", 44, {5, -2, 7}, {3, 1, -4}},
  };
  for (const Case& k : cases) {
    cv::Mat R;
    TemplateBlender::getRotationFromIMUToBody(
        twolens_rig::offsetText(camera(k.type, k.lens0, k.lens1)), R);
    expectProperRotation(R, k.name);
    // Small tilts: near the identity frame (rows X, Y, Z close to ex, ey, ez).
    EXPECT_GT(R.at<float>(2, 2), 0.9f) << k.name;
    EXPECT_GT(R.at<float>(1, 1), 0.9f) << k.name;
  }
}

TEST(IMUToBody, WritesInPlaceOrReplaces) {
  const std::string text = twolens_rig::offsetText(camera(40, {2, 3, 1}, {-1, 4, -2}));
  cv::Mat expected;
  TemplateBlender::getRotationFromIMUToBody(text, expected);
  cv::Mat big = cv::Mat::zeros(5, 5, CV_32F);
  cv::Mat view = big(cv::Rect(1, 1, 3, 3));
  TemplateBlender::getRotationFromIMUToBody(text, view);
  EXPECT_EQ(view.data, big.ptr(1) + sizeof(float));  // the same pixels
  EXPECT_EQ(cv::norm(big(cv::Rect(1, 1, 3, 3)), expected, cv::NORM_INF), 0);
  cv::Mat other(2, 2, CV_64F, cv::Scalar(1));
  TemplateBlender::getRotationFromIMUToBody(text, other);
  EXPECT_EQ(other.type(), CV_32FC1);
  EXPECT_EQ(cv::norm(other, expected, cv::NORM_INF), 0);
}

}  // namespace
