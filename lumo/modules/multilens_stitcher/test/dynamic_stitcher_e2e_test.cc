// The tracker end to end on strip pairs made here: known shifts, flat bands and two layers.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "dynamic_stitcher_peer.h"
#include "textured_pair.h"

namespace vlm {
namespace stitcher_ostra {
namespace {

constexpr int kW = 600;
constexpr int kH = 1080;

struct Frame {
  cv::Mat img0, img1;
  cv::Mat flow0 = cv::Mat(kH, kW, CV_32FC2, cv::Scalar(-100, -100));
  cv::Mat flow1 = cv::Mat(kH, kW, CV_32FC2, cv::Scalar(-100, -100));
};

Frame ShiftedFrame(int dx, unsigned seed) {
  Frame f;
  lumo::flow::testing::MakeShiftedPair(cv::Size(kW, kH), cv::Point(dx, 0), seed, &f.img0, &f.img1);
  return f;
}

void InitFullWidth(DynamicStitcher& s) {
  cv::Mat none;
  s.init(none, none, 0, 20, kW, kH, {}, "seam");
}

TEST(DynamicStitcherEndToEnd, ShiftGivesRowDisparityAndFlowFirstFrame) {
  struct Case {
    int shift;
    float flow;  // the first frame averages in the zero previous disparity unless it jumps
  };
  for (const Case c : {Case{7, 7.f}, Case{3, 1.5f}}) {
    SCOPED_TRACE(c.shift);
    DynamicStitcher s;
    DynamicStitcherTestPeer peer(s);
    InitFullWidth(s);
    Frame f = ShiftedFrame(c.shift, 5);
    const cv::Mat before = f.img0.clone();
    s.run(f.img0, f.img1, f.flow0, f.flow1, 3);
    EXPECT_EQ(peer.seamIndex(), 3);
    EXPECT_EQ(peer.frameCount(), 1);
    EXPECT_GT(cv::norm(before, f.img0, cv::NORM_INF), 0) << "the caller's strip is blurred";
    int matched = 0;
    for (int r = 0; r < 60; ++r) {
      ASSERT_EQ(peer.mergedPtDis()[r].size(), 1u) << "row " << r;
      EXPECT_NEAR(peer.avePtDis()[r][0], c.shift, 0.25) << "row " << r;
      EXPECT_NEAR(peer.avePtDis()[r][1], 0, 0.25) << "row " << r;
      ++matched;
    }
    EXPECT_EQ(matched, 60);
    // Middle columns carry the flow, outer columns none; flow1 is the negation.
    for (int y : {100, 540, 1000}) {
      EXPECT_NEAR(f.flow0.at<cv::Vec2f>(y, kW / 2)[0], c.flow, 0.2) << "y " << y;
      EXPECT_NEAR(f.flow0.at<cv::Vec2f>(y, kW / 2)[1], 0, 0.2);
      EXPECT_FLOAT_EQ(f.flow1.at<cv::Vec2f>(y, kW / 2)[0], -f.flow0.at<cv::Vec2f>(y, kW / 2)[0]);
      EXPECT_FLOAT_EQ(f.flow0.at<cv::Vec2f>(y, 20)[0], 0.f);
      EXPECT_FLOAT_EQ(f.flow0.at<cv::Vec2f>(y, kW - 20)[0], 0.f);
    }
  }
}

// An exact integer shift is read exactly in every row, also where the last blocks of a row are
// displaced past the strip's right edge: no row picks up a vertical component.
TEST(DynamicStitcherEndToEnd, ExactShiftsGiveExactRowsAndAStraightSeam) {
  struct Case {
    double blur;  // of the noise texture
    unsigned seed;
    int shift;
    float flow;  // first frame: averaged with the zero previous disparity unless it jumps by 5
  };
  const Case cases[] = {
      {2.0, 5, 7, 7.f},   {3.0, 21, 7, 7.f},  {3.0, 5, 3, 1.5f},
      {3.0, 33, 3, 1.5f}, {2.0, 9, -5, -2.5f}, {3.0, 1, 12, 12.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "blur " << c.blur << " seed " << c.seed << " shift "
                                      << c.shift);
    Frame f;
    lumo::flow::testing::MakeShiftedPair(cv::Size(kW, kH), cv::Point(c.shift, 0), c.seed, &f.img0,
                                         &f.img1, c.blur);
    DynamicStitcher s;
    DynamicStitcherTestPeer peer(s);
    InitFullWidth(s);
    s.run(f.img0, f.img1, f.flow0, f.flow1, 0);
    for (int r = 0; r < 60; ++r) {
      ASSERT_EQ(peer.mergedPtDis()[r].size(), 1u) << "row " << r;
      EXPECT_NEAR(peer.avePtDis()[r][0], c.shift, 0.01) << "row " << r;
      EXPECT_NEAR(peer.avePtDis()[r][1], 0, 0.01) << "row " << r;
    }
    int bent = 0;
    for (int y = 0; y < kH; ++y) {
      const cv::Vec2f v = f.flow0.at<cv::Vec2f>(y, kW / 2);
      bent += std::fabs(v[0] - c.flow) > 0.01f || std::fabs(v[1]) > 0.01f;
    }
    EXPECT_EQ(bent, 0) << "flow rows away from (" << c.flow << ", 0)";
  }
}

TEST(DynamicStitcherEndToEnd, LaterFrameKeepsMergedMatchesAndConverges) {
  DynamicStitcher s;
  DynamicStitcherTestPeer peer(s);
  InitFullWidth(s);
  Frame f = ShiftedFrame(3, 9);
  s.run(f.img0, f.img1, f.flow0, f.flow1, 0);
  Frame g = ShiftedFrame(3, 9);
  s.run(g.img0, g.img1, g.flow0, g.flow1, 0);
  EXPECT_EQ(peer.frameCount(), 2);
  for (int r = 0; r < 60; ++r) ASSERT_EQ(peer.mergedPtDis()[r].size(), 1u) << "row " << r;
  // Now the previous frame's disparity is 3 as well.
  EXPECT_NEAR(g.flow0.at<cv::Vec2f>(540, kW / 2)[0], 3.f, 0.2);
}

TEST(DynamicStitcherEndToEnd, FlatRowsGetNoMatch) {
  DynamicStitcher s;
  DynamicStitcherTestPeer peer(s);
  InitFullWidth(s);
  Frame f = ShiftedFrame(7, 21);
  // Rows 400..639 are one flat grey in both strips.
  f.img0.rowRange(400, 640).setTo(128);
  f.img1.rowRange(400, 640).setTo(128);
  s.run(f.img0, f.img1, f.flow0, f.flow1, 0);
  const int step = peer.rowStep(), height = peer.blockHeight();
  for (int r = 0; r < 60; ++r) {
    const int top = r * step, bottom = top + height;
    if (top >= 402 && bottom <= 638) {
      EXPECT_TRUE(peer.noMatchRows()[r]) << "row " << r;
      EXPECT_TRUE(peer.mergedPtDis()[r].empty()) << "row " << r;
      for (float t : peer.texRichness()[r]) EXPECT_EQ(t, 0.f) << "row " << r;
    } else if (bottom < 390 || top > 650) {
      EXPECT_FALSE(peer.noMatchRows()[r]) << "row " << r;
      EXPECT_NEAR(peer.avePtDis()[r][0], 7.f, 0.25) << "row " << r;
    }
  }
}

TEST(DynamicStitcherEndToEnd, TwoLayersKeepMatchAndConfirmedSecondMatch) {
  // Left half of the seam shows a layer at dx 15, the right half one at dx 5.
  const int margin = 20;
  const cv::Mat big = lumo::flow::testing::MakeTexture(cv::Size(kW + 2 * margin, kH), 33);
  Frame f;
  f.img0 = big(cv::Rect(margin, 0, kW, kH)).clone();
  f.img1 = cv::Mat(kH, kW, CV_8U);
  big(cv::Rect(margin - 15, 0, kW / 2, kH)).copyTo(f.img1(cv::Rect(0, 0, kW / 2, kH)));
  big(cv::Rect(margin + kW / 2 - 5, 0, kW / 2, kH)).copyTo(f.img1(cv::Rect(kW / 2, 0, kW / 2, kH)));

  DynamicStitcher s;
  DynamicStitcherTestPeer peer(s);
  InitFullWidth(s);
  s.run(f.img0, f.img1, f.flow0, f.flow1, 0);
  int both = 0;
  for (int r = 0; r < 60; ++r) {
    if (peer.mergedPtDis()[r].empty() || peer.secondMatches()[r].empty()) continue;
    const float a = peer.mergedPtDis()[r][0].dis[0], b = peer.secondMatches()[r][0].dis[0];
    const bool layers = (std::fabs(a - 15) < 1 && std::fabs(b - 5) < 1) ||
                        (std::fabs(a - 5) < 1 && std::fabs(b - 15) < 1);
    EXPECT_TRUE(layers) << "row " << r << ": " << a << " / " << b;
    if (layers) ++both;
    // Both histories were opened for the row.
    ASSERT_EQ(peer.statusRing()[r].size(), 2u);
    EXPECT_EQ(peer.statusRing()[r][1].back().first, 2);
  }
  EXPECT_GE(both, 56);
  // One layer is chosen for all shared rows, so the flow does not flicker between them.
  const float mid = f.flow0.at<cv::Vec2f>(540, kW / 2)[0];
  EXPECT_TRUE(std::fabs(mid - 2.5f) < 0.3f || std::fabs(mid - 15.f) < 0.3f) << mid;
}

}  // namespace
}  // namespace stitcher_ostra
}  // namespace vlm
