/*
 * Checks how DynamicStitcher passes a parameter record on to its core and then updates the flow
 * between two belt images. A test fills a record, calls Init with it and then Run, which changes
 * the two flow maps in place. Masks or maps in the record, together with a belt wide enough for a
 * block, get the core configured; otherwise Run leaves the flow as it was. The last argument of
 * Run selects single pairs (0) or a sequence (1), and a sequence carries state from one call to
 * the next.
 */
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "flow/DynamicStitcher/flow_dynamic_stitcher.h"

namespace lumo {
namespace flow {
namespace {

// Masks and maps are left out, so a test that needs a configured core must add one of them. The
// pixelAngle of 0.1 makes the core's maxDisX 1.111 / 0.1, about 11.1.
DynamicStitcherParams Record(int w = 60, int h = 1080) {
  DynamicStitcherParams p;
  p.beltWidth = w;
  p.beltHeight = h;
  p.pixelAngle = 0.1f;
  return p;
}

// A zero mask pixel is usable and 255 takes it out, so these masks leave the whole belt valid.
std::vector<cv::Mat> PictureMasks() {
  return {cv::Mat(1080, 60, CV_8U, cv::Scalar(0)), cv::Mat(1080, 60, CV_8U, cv::Scalar(0))};
}

TEST(FlowDynamicStitcher, DefaultRecordConfiguresNothingAndRunIsANoOp) {
  DynamicStitcher s;
  DynamicStitcherParams p = Record();
  p.occlusionRegion = cv::Rect(1, 2, 3, 4);
  s.Init(p);
  EXPECT_EQ(s.occlusionRegion(), cv::Rect(1, 2, 3, 4));
  EXPECT_FALSE(s.core().configured());
  cv::Mat img(1080, 60, CV_8U, cv::Scalar(100));
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(5, 5)), f1 = f0.clone();
  s.Run(img, img, f0, f1, 0);
  s.Run(img, img, f0, f1, 1);
  // countNonZero accepts one channel only, so the two flow components are viewed as neighbouring
  // columns.
  EXPECT_EQ(cv::countNonZero(f0.reshape(1) != 5), 0);
  EXPECT_EQ(cv::countNonZero(f1.reshape(1) != 5), 0);
}

// A record whose belt is narrower than one block is refused by the core; the record's setters
// that follow find nothing to set, and Run stays a no-op.
TEST(FlowDynamicStitcher, RecordWithoutAWholeBlockConfiguresNothing) {
  DynamicStitcher s;
  DynamicStitcherParams p = Record(5, 1080);
  p.beltMasks = {cv::Mat(1080, 5, CV_8U, cv::Scalar(0)), cv::Mat(1080, 5, CV_8U, cv::Scalar(0))};
  p.excludedRanges = {cv::Vec2i(0, 40)};
  p.maxDisNorm = 5;
  p.rowDisNormThres = {cv::Vec2f(3.7f, 2)};
  s.Init(p);
  EXPECT_FALSE(s.core().configured());
  cv::Mat img(1080, 5, CV_8U, cv::Scalar(100));
  cv::Mat f0(1080, 5, CV_32FC2, cv::Scalar(5, 5)), f1 = f0.clone();
  s.Run(img, img, f0, f1, 0);
  EXPECT_EQ(cv::countNonZero(f0.reshape(1) != 5), 0);
}

TEST(FlowDynamicStitcher, RecordValuesReachTheCore) {
  DynamicStitcher s;
  DynamicStitcherParams p = Record();
  p.beltMasks = PictureMasks();
  // Columns 0 to 9 drop out of the second image, so its first valid region starts at x = 10 and is
  // 60 - 10 = 50 wide.
  p.beltMasks[1].colRange(0, 10).setTo(255);
  p.maxDisNorm = 5;
  // The row number 3.7 is cut to 3, which sets entry 3 to 2. Row 99 lies beyond the 60 entries and
  // changes nothing; the other entries keep maxDisNorm.
  p.rowDisNormThres = {cv::Vec2f(3.7f, 2), cv::Vec2f(99, 1)};
  p.flowFillMax = 0.9f;  // ignored: flowFillMin is negative
  p.minDisRegionSize = 0;
  p.excludedRanges = {cv::Vec2i(0, 40)};
  s.Init(p);
  ASSERT_TRUE(s.core().configured());
  // Equal data pointers show that the mask's pixels are shared with the record, not copied.
  EXPECT_EQ(s.beltMask0().data, p.beltMasks[0].data);
  EXPECT_EQ(s.core().validRegions1()[0], cv::Rect(10, 0, 50, 35));
  std::vector<float> expected(60, 5);
  expected[3] = 2;
  EXPECT_EQ(s.core().blockMatchers()[0]->rowDisNormThres(), expected);
  EXPECT_FLOAT_EQ(s.flowFillMin(), 0.25f);
  EXPECT_FLOAT_EQ(s.flowFillMax(), 0.75f);
  EXPECT_EQ(s.minDisRegionSize(), 0);
  EXPECT_EQ(s.core().excludedRows(), (std::vector<int>{0, 1}));
  EXPECT_FALSE(s.filterWeakTex());
  EXPECT_FLOAT_EQ(s.core().maxDisX(), 1.111f / 0.1f);
}

TEST(FlowDynamicStitcher, OcclusionForAnyCameraWhenItHasArea) {
  cv::Mat map(1080, 60, CV_32FC2);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 60; ++x) map.at<cv::Vec2f>(y, x) = cv::Vec2f(0.3f + x * 0.001f, 0.2f + y * 0.0005f);
  for (int height : {0, 60}) {
    DynamicStitcher s;
    DynamicStitcherParams p = Record();
    p.beltMaps = {map, map};
    p.occlusionRegion = cv::Rect(0, 100, 10, height);
    s.Init(p);
    EXPECT_EQ(s.core().validRegions1()[5].x, height > 0 ? 10 : 0) << height;
  }
}

TEST(FlowDynamicStitcher, ConstantShiftThroughTheFacade) {
  cv::Mat wide(1080, 100, CV_8U);
  cv::RNG rng(3);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(wide, wide, cv::Size(5, 5), 1.2);
  // Pixel x of img0 shows column 20 + x of the wide image, which img1 shows at x + 4, so the
  // expected flow is +4.
  cv::Mat img0 = wide.colRange(20, 80).clone(), img1 = wide.colRange(16, 76).clone();
  DynamicStitcher s;
  DynamicStitcherParams p = Record();
  p.beltMasks = PictureMasks();
  s.Init(p);
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(0, 0)), f1 = f0.clone();
  s.Run(img0, img1, f0, f1, 0);
  EXPECT_NEAR(f0.at<cv::Vec2f>(540, 30)[0], 4, 0.75);
  EXPECT_EQ(f1.at<cv::Vec2f>(540, 30), -f0.at<cv::Vec2f>(540, 30));
}

TEST(FlowDynamicStitcher, SequenceRunsFollowAStepChange) {
  cv::Mat wide(1080, 100, CV_8U);
  cv::RNG rng(5);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(wide, wide, cv::Size(5, 5), 1.2);
  DynamicStitcher s;
  DynamicStitcherParams p = Record();
  p.beltMasks = PictureMasks();
  s.Init(p);
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(0, 0)), f1 = f0.clone();
  auto frame = [&](int dx) {
    cv::Mat img0 = wide.colRange(20, 80).clone(), img1 = wide.colRange(20 - dx, 80 - dx).clone();
    s.Run(img0, img1, f0, f1, 1);
  };
  for (int k = 0; k < 3; ++k) frame(2);
  EXPECT_NEAR(f0.at<cv::Vec2f>(540, 30)[0], 2, 0.75);
  // After one frame at 5 the average can still hold the earlier 2, so a second one runs before the
  // check.
  frame(5);
  frame(5);  // the flow of a sequence frame averages with the previous frame
  EXPECT_NEAR(f0.at<cv::Vec2f>(540, 30)[0], 5, 0.75);
  EXPECT_EQ(s.core().frameCount(), 5);
}

}  // namespace
}  // namespace flow
}  // namespace lumo
