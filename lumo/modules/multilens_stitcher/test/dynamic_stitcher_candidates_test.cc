// Coarse block matching and the candidates built from it: seeds, neighbour tests, weights.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "dynamic_stitcher_peer.h"
#include "textured_pair.h"

namespace vlm {
namespace stitcher_ostra {
namespace {

constexpr int kRow = 10;

class DynamicStitcherCandidates : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat none;
    s.init(none, none, 0, 20, 600, 1080, {}, "");  // blockWidth 85, windows from x 0
    p.texRichness().assign(60, std::vector<float>(8, 100.f));
    maps.assign(8, cv::Mat());
    for (cv::Mat& m : maps) m = cv::Mat::zeros(18, 516, CV_32F);
  }
  // Block j shows displacement d in its map with the given peak.
  void Peak(int j, cv::Vec2f d, float value = 0.95f) {
    const cv::Rect& t = p.templRects()[kRow][j];
    const cv::Rect& w = p.searchRects()[kRow][j];
    maps[j].at<float>(t.y - w.y + cvRound(d[1]), t.x - w.x + cvRound(d[0])) = value;
  }
  void Seed(int j, cv::Vec2f d, float score = 0.95f) {
    p.coarseMatches()[kRow][j].dis = d;
    p.coarseMatches()[kRow][j].score = score;
  }
  DynamicStitcher s;
  DynamicStitcherTestPeer p{s};
  std::vector<cv::Mat> maps;
};

TEST_F(DynamicStitcherCandidates, GroupOfAgreeingNeighbours) {
  Seed(2, {10, 0});
  Peak(2, {10, 0});
  Peak(3, {10, 0}, 0.9f);
  Peak(4, {10, 0}, 0.8f);   // the predicted place must pass too,
  Peak(4, {11, 1}, 0.85f);  // then the best place near it counts
  Peak(6, {10, 0});         // beyond a failing block 5: not reached
  Seed(3, {10, 0}, 0.5f);   // not a seed
  p.getPossibleMatches(kRow, maps);
  ASSERT_EQ(p.possibleMatches()[kRow].size(), 1u);
  const matchedRect& m = p.possibleMatches()[kRow][0];
  EXPECT_EQ(m.rect, cv::Rect(170, 170, 255, 35));
  EXPECT_NEAR(m.dis[0], (10 + 10 + 11) / 3.f, 1e-5);
  EXPECT_NEAR(m.dis[1], 1 / 3.f, 1e-5);
  EXPECT_NEAR(m.score, (0.95f + 0.9f + 0.85f) / 3.f, 1e-5);
  // Mean cosine of the pairs ((10,0),(10,0)), ((10,0),(11,1)) twice.
  const double c = 110.0 / 10.0 / std::sqrt(122.0);
  const float cosine = static_cast<float>((1.0 + 2 * c) / 3.0);
  EXPECT_NEAR(m.weight, cosine * 0.3f + 255.f / 600.f * 0.2f + m.score * 0.5f, 1e-5);
}

TEST_F(DynamicStitcherCandidates, SingleBlocksAndTheRightEdge) {
  struct Case {
    const char* what;
    int block;
    cv::Vec2f dis;
    float texture;
    cv::Rect rect;  // expected; width 0: no candidate
  };
  const Case cases[] = {
      {"a lone seed", 6, {-5, 0}, 100.f, {510, 170, 85, 35}},
      {"leaving the strip at the right", 7, {20, 0}, 100.f, {515, 170, 65, 35}},
      {"texture of 5 is too little", 6, {-5, 0}, 5.f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    p.texRichness()[kRow][c.block] = c.texture;
    Seed(c.block, c.dis);
    p.getPossibleMatches(kRow, maps);
    if (c.rect.width == 0) {
      EXPECT_TRUE(p.possibleMatches()[kRow].empty());
      continue;
    }
    ASSERT_EQ(p.possibleMatches()[kRow].size(), 1u);
    const matchedRect& m = p.possibleMatches()[kRow][0];
    EXPECT_EQ(m.rect, c.rect);
    EXPECT_FLOAT_EQ(m.weight, 0.95f * 0.5f + (c.rect.width / 600.f * 0.2f + 0.261f));
  }
}

// The seed's displacement puts the next block past the strip's edge: the map is read at its
// nearest placement, whose best neighbour one row off must not bend the group's displacement.
TEST_F(DynamicStitcherCandidates, ANeighbourBeyondItsMapTakesTheSeedsDisplacement) {
  struct Case {
    const char* what;
    int seed, neighbour;
    cv::Vec2f dis;
    int edgeColumn;  // of the neighbour's map, nearest to its predicted placement
  };
  const Case cases[] = {
      {"right edge", 5, 6, {7, 0}, 515},
      {"left edge", 1, 0, {-5, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Seed(c.seed, c.dis);
    Peak(c.seed, c.dis);
    const int py = p.templRects()[kRow][c.neighbour].y - p.searchRects()[kRow][c.neighbour].y;
    maps[c.neighbour].at<float>(py, c.edgeColumn) = 0.85f;     // passes the predicted place
    maps[c.neighbour].at<float>(py - 1, c.edgeColumn) = 0.9f;  // the best one, a row up
    p.getPossibleMatches(kRow, maps);
    ASSERT_EQ(p.possibleMatches()[kRow].size(), 1u);
    const matchedRect& m = p.possibleMatches()[kRow][0];
    EXPECT_EQ(m.dis, c.dis);
    EXPECT_FLOAT_EQ(m.score, (0.95f + 0.9f) / 2.f);
  }
}

TEST_F(DynamicStitcherCandidates, EverySeedMakesItsOwnCandidate) {
  Seed(0, {10, 0});
  Seed(1, {10, 0});
  Peak(0, {10, 0});
  Peak(1, {10, 0});
  p.getPossibleMatches(kRow, maps);
  ASSERT_EQ(p.possibleMatches()[kRow].size(), 2u);
  EXPECT_EQ(p.possibleMatches()[kRow][0].rect, p.possibleMatches()[kRow][1].rect);
}

TEST_F(DynamicStitcherCandidates, CoarsePassOnStrips) {
  cv::Mat a, b;
  lumo::flow::testing::MakeShiftedPair(cv::Size(600, 1080), cv::Point(6, -2), 8, &a, &b);
  p.img0() = a;
  p.img1() = b;
  p.texMask() = cv::Mat(1080, 600, CV_8U, cv::Scalar(255));
  p.texMask().rowRange(119, 154).setTo(0);  // row 7 has no texture at all
  p.calcBlockTexRichness();
  p.staticRows()[5] = true;
  std::vector<int> rows(60);
  for (int r = 0; r < 60; ++r) rows[r] = r;
  p.matchRowsInTasks(rows);
  for (int r : {5, 7}) {
    for (const coarseMatch& c : p.coarseMatches()[r]) EXPECT_EQ(c.score, 0.f) << r;
    EXPECT_TRUE(p.possibleMatches()[r].empty()) << r;
  }
  // Row 0 cannot look 2 px above the strip, block 6 not 6 px beyond its right edge.
  for (int r : {6, 30, 59}) {
    ASSERT_FALSE(p.possibleMatches()[r].empty()) << r;
    for (int j = 0; j < 6; ++j) {
      const coarseMatch& c = p.coarseMatches()[r][j];
      EXPECT_GT(c.score, 0.95f) << r << "/" << j;
      EXPECT_EQ(c.dis, cv::Vec2f(6, -2)) << r << "/" << j;
      EXPECT_EQ(c.center, cv::Point2f(j * 85 + 42, r * 17 + 17));
    }
  }
  // A row without texture zeroes its maps.
  std::vector<cv::Mat> ones(8);
  for (cv::Mat& m : ones) m = cv::Mat::ones(18, 516, CV_32F);
  p.coarseBlockMatchingWithTexConstraint(7, ones, 0);
  for (const cv::Mat& m : ones) EXPECT_EQ(cv::countNonZero(m), 0);
}

}  // namespace
}  // namespace stitcher_ostra
}  // namespace vlm
