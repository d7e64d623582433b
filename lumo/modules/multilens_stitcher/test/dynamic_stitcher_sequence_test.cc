// The tracker over sequences made here: a steady shift, a shift that jumps, two layers, and rows
// whose image-1 content is fresh noise on every tracking frame.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "dynamic_stitcher_peer.h"
#include "dynamic_stitcher_scene.h"

namespace vlm {
namespace stitcher_ostra {
namespace {

constexpr int kW = 600;
constexpr int kH = 1080;

class DynamicStitcherSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat none;
    s.init(none, none, 0, 20, kW, kH, {}, "seam");
  }
  // One frame at shift dx; returns the flow at the strip's middle.
  float Run(float dx, cv::Range noiseRows = cv::Range(0, 0), unsigned noiseSeed = 0) {
    cv::Mat a, b;
    scene.frame(dx, &a, &b);
    if (noiseRows.size() > 0) testing::SeamScene::fillNoise(b, noiseRows, noiseSeed);
    s.run(a, b, flow0, flow1, 0);
    return flow0.at<cv::Vec2f>(kH / 2, kW / 2)[0];
  }
  static int Newest(const std::deque<blockStatus>& h) { return h.empty() ? -1 : h.back().first; }

  testing::SeamScene scene{cv::Size(kW, kH), 11};
  cv::Mat flow0 = cv::Mat(kH, kW, CV_32FC2, cv::Scalar(0, 0));
  cv::Mat flow1 = cv::Mat(kH, kW, CV_32FC2, cv::Scalar(0, 0));
  DynamicStitcher s;
  DynamicStitcherTestPeer p{s};
};

TEST_F(DynamicStitcherSequence, SteadyShiftVerifiesWithoutReMatchAndTurnsStatic) {
  Run(7);
  for (int frame = 1; frame <= 10; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_NEAR(Run(7), 7.f, 0.2);
    EXPECT_TRUE(p.reCalcRowRanges().empty());
    for (int r = 0; r < 60; ++r) {
      ASSERT_EQ(p.statusRing()[r].size(), 1u) << "row " << r;
      EXPECT_EQ(Newest(p.statusRing()[r][0]), 1) << "row " << r;
      EXPECT_NEAR(p.mergedPtDis()[r][0].dis[0], 7.f, 0.25);
    }
    // Nine verified frames fill the history once the first frame's entry counts too.
    for (int r = 0; r < 60; ++r) EXPECT_EQ(p.staticRows()[r], frame == 10) << "row " << r;
  }
}

TEST_F(DynamicStitcherSequence, JumpFailsAndIsReMatchedInTheSameFrame) {
  struct Case {
    float jump;
    float onJump;  // a change of at most 5 is averaged with the previous disparity
  };
  for (const Case c : {Case{12, 9.5f}, Case{13, 13.f}}) {
    SCOPED_TRACE(c.jump);
    DynamicStitcher t;
    DynamicStitcherTestPeer q(t);
    cv::Mat none;
    t.init(none, none, 0, 20, kW, kH, {}, "seam");
    const auto run = [&](float dx) {
      cv::Mat a, b;
      scene.frame(dx, &a, &b);
      t.run(a, b, flow0, flow1, 0);
      return flow0.at<cv::Vec2f>(kH / 2, kW / 2)[0];
    };
    for (int frame = 0; frame < 10; ++frame) run(7);
    EXPECT_NEAR(run(c.jump), c.onJump, 0.2);
    ASSERT_EQ(q.reCalcRowRanges().size(), 1u);
    EXPECT_EQ(q.reCalcRowRanges()[0], cv::Vec2i(0, 59));
    for (int r = 0; r < 60; ++r) {
      const auto& h = q.statusRing()[r][0];
      ASSERT_GE(h.size(), 2u);
      EXPECT_EQ(h[h.size() - 2].first, 0) << "row " << r << ": the check at 7 fails";
      EXPECT_EQ(h.back().first, 2) << "row " << r << ": re-established";
      EXPECT_NEAR(q.mergedPtDis()[r][0].dis[0], c.jump, 0.25) << "row " << r;
    }
    EXPECT_NEAR(run(c.jump), c.jump, 0.2);
    EXPECT_TRUE(q.reCalcRowRanges().empty());
    for (int r = 0; r < 60; ++r) EXPECT_EQ(Newest(q.statusRing()[r][0]), 1) << "row " << r;
  }
}

TEST_F(DynamicStitcherSequence, RowsOfFreshNoiseAreGivenUpInTheFourthTrackingFrame) {
  const cv::Range noise(330, 710);  // covers block rows 20..39 and parts of 19 and 40
  Run(7);
  for (int frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE(frame);
    Run(7, noise, 100 + frame);
    for (int r = 21; r <= 38; ++r) {
      if (frame < 4) {
        // Kept, with a failed check (0) and a failed re-match (3) per frame.
        ASSERT_EQ(p.mergedPtDis()[r].size(), 1u) << "row " << r;
        ASSERT_EQ(p.statusRing()[r].size(), 1u);
        const auto& h = p.statusRing()[r][0];
        ASSERT_EQ(h.size(), 1u + 2u * frame) << "row " << r;
        for (int i = 0; i < frame; ++i) {
          EXPECT_EQ(h[1 + 2 * i].first, 0) << "row " << r;
          EXPECT_EQ(h[2 + 2 * i].first, 3) << "row " << r;
        }
        EXPECT_FALSE(p.noMatchRows()[r]);
      } else {
        EXPECT_TRUE(p.mergedPtDis()[r].empty()) << "row " << r;
        EXPECT_TRUE(p.statusRing()[r].empty()) << "row " << r;
        EXPECT_TRUE(p.noMatchRows()[r]) << "row " << r;
      }
    }
    for (int r : {0, 10, 17, 42, 50, 59}) {
      ASSERT_EQ(p.mergedPtDis()[r].size(), 1u) << "row " << r;
      EXPECT_NEAR(p.mergedPtDis()[r][0].dis[0], 7.f, 0.25) << "row " << r;
      EXPECT_EQ(Newest(p.statusRing()[r][0]), 1) << "row " << r;
    }
  }
}

TEST_F(DynamicStitcherSequence, TwoLayersAreVerifiedInBothColumns) {
  // Left half of image 1 at dx 15, right half at dx 5, on every frame.
  cv::Mat a, near, far;
  scene.frame(15, &a, &near);
  scene.frame(5, &a, &far);
  cv::Mat b = near.clone();
  far.colRange(kW / 2, kW).copyTo(b.colRange(kW / 2, kW));
  for (int frame = 0; frame < 4; ++frame) {
    cv::Mat x = a.clone(), y = b.clone();
    s.run(x, y, flow0, flow1, 0);
  }
  int both = 0;
  for (int r = 0; r < 60; ++r) {
    if (p.mergedPtDis()[r].empty() || p.secondMatches()[r].empty()) continue;
    ++both;
    ASSERT_EQ(p.statusRing()[r].size(), 2u) << "row " << r;
    for (const auto& h : p.statusRing()[r]) {
      ASSERT_EQ(h.size(), 4u) << "row " << r;
      EXPECT_EQ(h.back().first, 1) << "row " << r;
    }
  }
  EXPECT_GE(both, 56);
  EXPECT_TRUE(p.reCalcRowRanges().empty());
}

}  // namespace
}  // namespace stitcher_ostra
}  // namespace vlm
