// Belt intensity: the interquartile mean, the measuring grids and the per-row offsets.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using sb2_test::offsetOf;
using sb2_test::startLog;
using sb2_test::takeLog;
using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderNV12;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

TEST(BeltIntensity, InterquartileMean) {
  cv::Mat ramp(4, 4, CV_8UC1);
  for (int i = 0; i < 16; ++i) ramp.at<uchar>(i / 4, i % 4) = static_cast<uchar>(i);
  const cv::Mat hundreds(1, 2, CV_8UC1, cv::Scalar(100));
  struct Case {
    const char* name;
    cv::Mat image;
    std::vector<cv::Rect> rects;
    float want;
    bool logged;
  } cases[] = {
      {"one pixel", ramp, {cv::Rect(1, 1, 1, 1)}, 0.0f, false},
      {"two pixels of 100", hundreds, {cv::Rect(0, 0, 2, 1)}, 100.0f, false},
      // Ranks 5 ... 12 of 0 ... 15: the values 4 ... 11.
      {"the middle half of a ramp", ramp, {cv::Rect(0, 0, 4, 4)}, 7.5f, false},
      {"two rectangles pooled", ramp, {cv::Rect(0, 0, 4, 2), cv::Rect(0, 2, 4, 2)}, 7.5f, false},
      {"a rectangle one column past the edge", ramp, {cv::Rect(1, 0, 4, 4)}, 0.0f, true},
      {"an empty rectangle", ramp, {cv::Rect(1, 0, 0, 4)}, 0.0f, true},
      {"no rectangle", ramp, {}, 0.0f, false},
      {"a colour image", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(50)), {cv::Rect(0, 0, 4, 4)}, 0.0f,
       false},
  };
  for (const Case& k : cases) {
    startLog();
    const float got = SeamlessBlenderImpl::calcRectMeanVal(k.image, k.rects);
    const std::string log = takeLog();
    EXPECT_FLOAT_EQ(got, k.want) << k.name;
    EXPECT_EQ(log.find("rect is out of range: rects[i].area=") != std::string::npos, k.logged)
        << k.name << log;
  }
  startLog();
  SeamlessBlenderImpl::calcRectMeanVal(ramp, {cv::Rect(1, 0, 4, 4)});
  EXPECT_NE(takeLog().find("rect is out of range: rects[i].area=16, rects: 1 0 4 4"),
            std::string::npos);
}

// A blender at full belt size (180 x 3240), the whole belt as the flow rectangle.
void initSlow(SeamlessBlenderNV12& b) {
  b.setSpeed(vlm::SLOW);
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  ASSERT_EQ(Peer(b).flowRect(), cv::Rect(0, 0, 180, 3240));
}

TEST(BeltIntensity, DefaultGrids) {
  SeamlessBlenderNV12 b;
  initSlow(b);
  std::vector<std::vector<cv::Rect>> grids;
  const cv::Mat full(3240, 180, CV_8UC1, cv::Scalar(255));
  b.initGridsForBeltIntensityAdjust(full, grids);
  ASSERT_EQ(grids.size(), 1620u);  // Hg; Wg = 90, central band 15 ... 75
  EXPECT_EQ(grids[0], (std::vector<cv::Rect>{cv::Rect(15, 1616, 60, 4), cv::Rect(15, 0, 60, 4)}));
  EXPECT_EQ(grids[800], (std::vector<cv::Rect>{cv::Rect(15, 796, 60, 8)}));
  EXPECT_EQ(grids[1619],
            (std::vector<cv::Rect>{cv::Rect(15, 0, 60, 3), cv::Rect(15, 1615, 60, 5)}));
  // No mask: every row spans the reduced belt.
  b.initGridsForBeltIntensityAdjust(cv::Mat(), grids);
  EXPECT_EQ(grids[800], (std::vector<cv::Rect>{cv::Rect(15, 796, 60, 8)}));

  // A mask row with nothing valid: the windows holding it have no common column and get no
  // rectangle at all, rather than one that every frame would log and skip.
  cv::Mat holed = full.clone();
  holed.rowRange(1598, 1606).setTo(0);  // reduced rows 799 ... 802
  b.initGridsForBeltIntensityAdjust(holed, grids);
  EXPECT_TRUE(grids[800].empty());
  EXPECT_EQ(grids[700].size(), 1u);
  for (const auto& row : grids)
    for (const cv::Rect& r : row) EXPECT_GT(r.area(), 0);
}

TEST(BeltIntensity, DarkerBeltIsRaised) {
  SeamlessBlenderNV12 b;
  initSlow(b);
  std::vector<std::vector<cv::Rect>> grids;
  b.initGridsForBeltIntensityAdjust(cv::Mat(3240, 180, CV_8UC1, cv::Scalar(255)), grids);
  cv::Mat right(3240, 180, CV_8UC1);
  cv::RNG rng(61);
  rng.fill(right, cv::RNG::UNIFORM, 20, 200);
  cv::GaussianBlur(right, right, cv::Size(9, 9), 3);
  cv::Mat left = right + 10;
  const cv::Mat wantRight = left.clone(), wantLeft = left.clone();
  b.adjustIntensityOfInputImage(left, right, grids);
  EXPECT_EQ(cv::norm(left, wantLeft, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(right, wantRight, cv::NORM_INF), 0);

  // Identical belts: the left one is the target and is rewritten unchanged.
  cv::Mat a = wantLeft.clone(), c = wantLeft.clone();
  const uchar* before = a.data;
  b.adjustIntensityOfInputImage(a, c, grids);
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(cv::norm(a, wantLeft, cv::NORM_INF), 0);

  // A grid of the wrong row count: logged, belts untouched.
  startLog();
  std::vector<std::vector<cv::Rect>> stale(10);
  b.adjustIntensityOfInputImage(a, right, stale);
  EXPECT_NE(takeLog().find("grids.size() != small_h, grids.size()=10, small_h=1620"),
            std::string::npos);
}

TEST(BeltIntensity, GridsFollowTheBeltSize) {
  cv::Mat grey;
  cv::cvtColor(twolens_rig::renderFrame(twolens_rig::Camera()), grey, cv::COLOR_BGR2GRAY);
  SeamlessBlenderNV12 b;
  b.setSpeed(vlm::FAST);
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  Peer p(b);
  p.flowStepForTest() = [](cv::Mat&, cv::Mat&, cv::Mat&, cv::Mat&, int) {};
  p.beltImgIntensityAdjustFlag() = true;
  startLog();
  ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0);
  const size_t rows = static_cast<size_t>(p.beltHeight() / 2);
  EXPECT_EQ(p.beltIntensityGrids().size(), rows);
  // Grids of another belt size are rebuilt rather than logged against on every frame.
  p.beltIntensityGrids().resize(7);
  ASSERT_EQ(b.setFrame(cv::InputArray(grey)), 0);
  const std::string log = takeLog();
  EXPECT_EQ(p.beltIntensityGrids().size(), rows);
  EXPECT_EQ(log.find("grids.size() != small_h"), std::string::npos) << log;
  EXPECT_EQ(log.find("rect is out of range"), std::string::npos) << log;
}

}  // namespace
