// Fisheye-space maps: the radial colour-adjust gains and the forwarders to the template blender.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "twolens_stitcher/TemplateBlender/fisheye_gain_tables.h"

namespace {

using sb2_test::offsetOf;
using vlm::stitcher::SeamlessBlenderNV12;
using vlm::stitcher::SeamlessBlenderTestPeer;
using Peer = SeamlessBlenderTestPeer;

// The tests share one blender, initialised once for lens type 39, so a test that changed its
// settings would affect those that run after it.
class FisheyeMaps : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    b_ = new SeamlessBlenderNV12;
    ASSERT_EQ(b_->init(offsetOf(39)).code, 0);
  }
  static void TearDownTestSuite() {
    delete b_;
    b_ = nullptr;
  }
  static inline SeamlessBlenderNV12* b_ = nullptr;
};

// Gain of a table at g percent of the radius, limited as the map limits it.
float gainAt(const std::array<float, 102>& t, float g) {
  // The last usable pair is t[100] and t[101]; a larger g would read past the 102 entries.
  if (g >= 101.0f) return 1.0f;
  const int i = static_cast<int>(g);
  // Linear interpolation between whole percents: g = 88.25 gives i = 88 and weights 0.75 and 0.25.
  const float v = (i + 1 - g) * t[i] + (g - i) * t[i + 1];
  return std::min(1.5f, std::max(1.0f, v));
}

TEST_F(FisheyeMaps, GainsAtChosenRadii) {
  // The rig: each lens 480 x 480, circle centre (240, 240) of its half, radius 230.4.
  cv::Mat out;
  b_->calcFisheyeColorAdjustMap(out, 960, 480);
  ASSERT_EQ(out.size(), cv::Size(960, 480));
  ASSERT_EQ(out.type(), CV_32F);
  const float r = 230.4f;
  EXPECT_EQ(out.at<float>(240, 240), 1.0f);
  EXPECT_EQ(out.at<float>(240, 720), 1.0f);
  // The radii run from 65 % to 104 %. dx = 240 lands on column 480 for both lenses, where g is
  // past 101 and both expect a gain of 1.
  for (int dx : {150, 205, 212, 219, 225, 229, 231, 234, 240}) {
    const float g = dx / r * 100.0f;
    EXPECT_NEAR(out.at<float>(240, 240 + dx), gainAt(vlm::stitcher::kSORRARGainLens0, g), 1e-5)
        << dx;
    // The right lens is probed towards the left of its centre, since the gain depends on the
    // radius alone.
    EXPECT_NEAR(out.at<float>(240, 720 - dx), gainAt(vlm::stitcher::kSORRARGainLens1, g), 1e-5)
        << dx;
  }
  EXPECT_EQ(out.at<float>(0, 0), 1.0f);  // beyond 101 % of the radius
  double lo, hi;
  cv::minMaxLoc(out, &lo, &hi);
  EXPECT_EQ(lo, 1.0);
  EXPECT_LE(hi, 1.5);
  // Tables holding 1 throughout would pass the checks above, so some real gain is required.
  EXPECT_GT(hi, 1.05);
}

TEST_F(FisheyeMaps, OddWidthLeavesTheLastColumn) {
  cv::Mat odd, even;
  b_->calcFisheyeColorAdjustMap(odd, 961, 480);
  b_->calcFisheyeColorAdjustMap(even, 960, 480);
  ASSERT_EQ(odd.size(), cv::Size(961, 480));
  // Both widths give lens halves of 480 columns, so the first 960 columns must match exactly and
  // column 960 stays at 1.
  EXPECT_EQ(cv::norm(odd.colRange(0, 960), even, cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(odd.col(960) != 1.0f), 0);
}

TEST_F(FisheyeMaps, OnlyAMatIsWritten) {
  std::vector<cv::Mat> list;
  b_->calcFisheyeColorAdjustMap(list, 960, 480);
  EXPECT_TRUE(list.empty());
}

TEST_F(FisheyeMaps, ForwardersWithoutRimBoost) {
  Peer p(*b_);
  // Calling the template blender directly gives the reference that the forwarders must reproduce.
  auto& t = *p.templateBlender();
  cv::Mat ours, plain, boosted;
  b_->calcFisheyeLuminaceCompensateAlpha(ours, 960, 480);
  t.calcFisheyeLuminaceCompensateAlpha(plain, 960, 480, false);
  t.calcFisheyeLuminaceCompensateAlpha(boosted, 960, 480, true);
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(cv::norm(ours, plain, cv::NORM_INF), 0);
  // Shows that the boost changes the result, so the equality above really proves that the
  // forwarder passes false.
  EXPECT_GT(cv::norm(ours, boosted, cv::NORM_INF), 0);

  std::vector<cv::Mat> a, b;
  b_->calcFisheyeMaskv(a, 400, 400, 0.0f, -1.0f);
  t.calcFisheyeMaskv(b, 400, 400, 0.0f, -1.0f);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(cv::norm(a[i], b[i], cv::NORM_INF), 0);
}

}  // namespace
