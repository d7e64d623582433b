// The first-frame merge, the choice between merged and second matches, and the flow layout.
#include <gtest/gtest.h>

#include "dynamic_stitcher_peer.h"

namespace vlm {
namespace stitcher_ostra {
namespace {

matchedRect M(float dx, int x = 0, int width = 255, float score = 0.95f) {
  matchedRect m;
  m.rect = cv::Rect(x, 0, width, 35);
  m.dis = cv::Vec2f(dx, 0);
  m.score = score;
  return m;
}

mergedMatch Merged(float dx) { return {cv::Rect(0, 0, 255, 35), cv::Vec2f(dx, 0), 0.95f}; }

class DynamicStitcherFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat none;
    s.init(none, none, 0, 20, 600, 1080, {}, "");  // rowStep 17, 108 x 60 small flow
  }
  float At(int y, int x, int c = 0) { return p.smallFlow().at<cv::Vec2f>(y, x)[c]; }
  DynamicStitcher s;
  DynamicStitcherTestPeer p{s};
};

TEST_F(DynamicStitcherFlow, MergeOpensHistoriesAndMarksRowsWithoutMatch) {
  p.matches()[3] = {M(7)};
  p.secondMatches()[3] = {M(20, 300, 255, 0.91f)};
  p.matches()[4] = {M(8)};
  p.staticRows()[5] = true;
  p.mergedPtDis()[5] = {Merged(4)};  // static rows keep what they had
  p.updateMergedPtDis();
  ASSERT_EQ(p.mergedPtDis()[3].size(), 1u);
  EXPECT_EQ(p.mergedPtDis()[3][0].dis, cv::Vec2f(7, 0));
  ASSERT_EQ(p.statusRing()[3].size(), 2u);
  EXPECT_EQ(p.statusRing()[3][0].back(), blockStatus(2, 0.95f));
  EXPECT_EQ(p.statusRing()[3][1].back(), blockStatus(2, 0.91f));
  EXPECT_EQ(p.statusRing()[4].size(), 1u);
  EXPECT_TRUE(p.noMatchRows()[0]);
  EXPECT_FALSE(p.noMatchRows()[3]);
  EXPECT_FALSE(p.noMatchRows()[5]);
  EXPECT_EQ(p.mergedPtDis()[5][0].dis, cv::Vec2f(4, 0));
  EXPECT_EQ(p.avePtDis()[4], cv::Vec2f(8, 0));
}

TEST_F(DynamicStitcherFlow, LayoutColumnsAndRows) {
  p.avePtDis().assign(60, cv::Vec2f(4, 1));
  p.lastAvePtDis().assign(60, cv::Vec2f(2, 1));
  p.updateFlowMapAveForMergedPtdis2();
  ASSERT_EQ(p.smallFlow().size(), cv::Size(60, 108));
  for (int y = 0; y < 108; ++y) {
    EXPECT_EQ(At(y, 14), 0.f) << y;
    EXPECT_FLOAT_EQ(At(y, 15), 3.f) << y;  // the mean of now and before
    EXPECT_FLOAT_EQ(At(y, 15, 1), 1.f) << y;
    EXPECT_FLOAT_EQ(At(y, 44), 3.f) << y;
    EXPECT_EQ(At(y, 45), 0.f) << y;
  }
  // The previous disparity is now this frame's.
  EXPECT_EQ(p.lastAvePtDis()[7], cv::Vec2f(4, 1));
}

TEST_F(DynamicStitcherFlow, SegmentsEaseBetweenRowsAndTheLastOneWraps) {
  // Only rows 59 and 0 are matched (now and before): the segments 58-59, 59-0 and 0-1 carry
  // flow, every other segment stays zero.
  p.noMatchRows().assign(60, true);
  p.lastNoMatchRows().assign(60, true);
  for (int r : {59, 0}) {
    p.noMatchRows()[r] = p.lastNoMatchRows()[r] = false;
    p.avePtDis()[r] = p.lastAvePtDis()[r] = cv::Vec2f(8, 0);
  }
  p.updateFlowMapAveForMergedPtdis2();
  for (int y : {0, 1, 2, 3, 100, 101, 102, 107}) EXPECT_FLOAT_EQ(At(y, 30), 8.f) << y;
  for (int y : {4, 5, 50, 99}) EXPECT_EQ(At(y, 30), 0.f) << y;

  // Row 0 at dx 0 and rows from 1 on at 10: segment 1 (rows 1-3) starts on row 0's value and
  // ends on row 1's.
  DynamicStitcherFlow::SetUp();
  p.avePtDis().assign(60, cv::Vec2f(10, 0));
  p.avePtDis()[0] = cv::Vec2f(0, 0);
  p.lastAvePtDis() = p.avePtDis();
  p.updateFlowMapAveForMergedPtdis2();
  EXPECT_FLOAT_EQ(At(2, 30), 0.f);
  EXPECT_FLOAT_EQ(At(3, 30), 10.f);
}

TEST_F(DynamicStitcherFlow, DisparityJumpsAreTakenAtOnce) {
  struct Case {
    float before, now, flow;
  };
  for (const Case c : {Case{3, 12, 12}, Case{3, 7, 5}, Case{3, -3, -3}}) {
    SCOPED_TRACE(c.now);
    DynamicStitcherFlow::SetUp();
    for (int r = 0; r < 60; ++r) p.mergedPtDis()[r] = {Merged(c.now)};
    p.lastAvePtDis().assign(60, cv::Vec2f(c.before, 0));
    p.updateAvePtDisWithSecondMatch2();
    p.updateFlowMapAveForMergedPtdis2();
    EXPECT_FLOAT_EQ(At(54, 30), c.flow);
  }
}

TEST_F(DynamicStitcherFlow, SharedRowsTakeOneLayerByVote) {
  struct Case {
    const char* what;
    int central;  // rows 20.. that have a second match over the strip's middle
    float dx;     // what rows 20-30 then use
  };
  const Case cases[] = {
      {"6 of 11 rows vote for the nearer layer", 6, -60.f},
      {"5 of 11 do not", 5, 20.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicStitcherFlow::SetUp();
    // Merged matches over rows 10-40 at dx 20, second matches over rows 20-30 at dx -60.
    for (int r = 10; r <= 40; ++r) p.mergedPtDis()[r] = {Merged(20)};
    for (int r = 20; r <= 30; ++r)
      p.secondMatches()[r] = {M(-60, r < 20 + c.central ? 250 : 0, 85)};
    p.updateAvePtDisWithSecondMatch2();
    for (int r = 20; r <= 30; ++r) {
      EXPECT_EQ(p.avePtDis()[r][0], c.dx) << r;
      EXPECT_EQ(p.chosenMatches()[r].dis[0], c.dx) << r;
    }
    EXPECT_EQ(p.avePtDis()[15][0], 20.f);
    EXPECT_EQ(p.avePtDis()[5][0], 0.f);
  }
}

TEST_F(DynamicStitcherFlow, RowsWithOnlyASecondMatchGetNoDisparity) {
  for (int r = 0; r < 30; ++r) p.mergedPtDis()[r] = {Merged(10)};
  for (int r = 40; r < 50; ++r) p.secondMatches()[r] = {M(30)};
  p.updateAvePtDisWithSecondMatch2();
  EXPECT_EQ(p.avePtDis()[10], cv::Vec2f(10, 0));
  EXPECT_EQ(p.chosenMatches()[10].weight, 0.f);
  EXPECT_EQ(p.avePtDis()[45], cv::Vec2f(0, 0));
  EXPECT_EQ(p.chosenMatches()[45].rect.width, 0);
}

}  // namespace
}  // namespace stitcher_ostra
}  // namespace vlm
