// Horizontal division of a row, and second matches: pair search, vertical confirmation and the
// regions over both kinds of match.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "dynamic_stitcher_peer.h"
#include "textured_pair.h"

namespace vlm {
namespace stitcher_ostra {
namespace {

constexpr int kW = 600;
constexpr int kH = 1080;
constexpr int kRow = 20;

using Lists = std::vector<std::vector<std::pair<matchedRect, int>>>;

// The rectangle lies at the height of kRow even when a test files the entry under another row;
// there the list index gives the row.
matchedRect M(int x, int width, float dx, float score = 0.95f) {
  matchedRect m;
  m.rect = cv::Rect(x, kRow * 17, width, 35);
  m.dis = cv::Vec2f(dx, 0);
  m.score = score;
  m.weight = 0.5f;
  return m;
}

// Image 0 and a full texture mask are common to the tests, which then choose image 1. The texture
// is 40 px wider on both sides, so image 1 can be cut from it at shifts up to 40.
class DynamicStitcherDivision : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat none;
    s.init(none, none, 0, 20, kW, kH, {}, "");
    big = lumo::flow::testing::MakeTexture(cv::Size(kW + 2 * kMargin, kH), 71);
    p.img0() = big(cv::Rect(kMargin, 0, kW, kH)).clone();
    p.texMask() = cv::Mat(kH, kW, CV_8U, cv::Scalar(255));
  }
  // Image 1 shows image 0 moved by `left` px left of x = split and by `right` px from there on.
  void TwoLayers(int left, int right, int split) {
    // With (15, 5, 300), columns of image 0 up to 284 appear 15 px further right and columns 295
    // to 594 appear 5 px further right, while 285 to 294 show up in neither layer.
    p.img1() = cv::Mat(kH, kW, CV_8U);
    big(cv::Rect(kMargin - left, 0, split, kH)).copyTo(p.img1()(cv::Rect(0, 0, split, kH)));
    big(cv::Rect(kMargin + split - right, 0, kW - split, kH))
        .copyTo(p.img1()(cv::Rect(split, 0, kW - split, kH)));
  }
  static constexpr int kMargin = 40;
  cv::Mat big;
  DynamicStitcher s;
  DynamicStitcherTestPeer p{s};
};

TEST_F(DynamicStitcherDivision, BlockRunsJoinAcrossAOneBlockGap) {
  TwoLayers(10, 10, kW / 2);
  // Block 3 (x 255-339) finds other content at its shifted place.
  const cv::Mat other = lumo::flow::testing::MakeTexture(cv::Size(kW, kH), 72);
  // Columns 265 to 349 are where dx 10 takes block 3, so this one block fails while its neighbours
  // match. The gap is bridged, and the row gives a single record of full width.
  other(cv::Rect(265, 0, 85, kH)).copyTo(p.img1()(cv::Rect(265, 0, 85, kH)));
  std::vector<matchedRect> out;
  p.fineDivide(kRow, {cv::Vec2f(10, 0), cv::Vec2f(40, 0)}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rect, cv::Rect(0, kRow * 17, kW, 35));
  EXPECT_EQ(out[0].dis, cv::Vec2f(10, 0));
  EXPECT_LT(out[0].score, 0.95f) << "block 3's score is in the mean";
  EXPECT_GT(out[0].score, 0.6f);
  EXPECT_EQ(out[0].weight, 0.f);
}

TEST_F(DynamicStitcherDivision, RunWithoutTextureGivesNoRecord) {
  TwoLayers(10, 10, kW / 2);
  p.texMask().setTo(0);
  // The list starts with a stale record, so the test also shows that the call empties it.
  std::vector<matchedRect> out{M(0, 10, 1)};
  p.fineDivide(kRow, {cv::Vec2f(10, 0)}, out);
  EXPECT_TRUE(out.empty());
}

TEST_F(DynamicStitcherDivision, TwoLayersGiveTwoRecordsUnlessTheyOverlap) {
  TwoLayers(15, 5, kW / 2);
  std::vector<matchedRect> out;
  p.fineDivide(kRow, {cv::Vec2f(5, 0), cv::Vec2f(15, 0)}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].dis, cv::Vec2f(5, 0));
  // Block 3 spans x 255 to 339 and straddles the change of layer near 295. Either record may claim
  // it, hence 255 as the lowest start of one and 340 as the highest end of the other.
  EXPECT_GE(out[0].rect.x, 255);
  EXPECT_EQ(out[1].dis, cv::Vec2f(15, 0));
  EXPECT_EQ(out[1].rect.x, 0);
  EXPECT_LE(out[1].rect.x + out[1].rect.width, 340);

  // Content that repeats every 30 px matches both displacements over the whole row.
  cv::Mat tile = lumo::flow::testing::MakeTexture(cv::Size(30, kH), 5);
  cv::Mat periodic;
  cv::repeat(tile, 1, kW / 30 + 2, periodic);
  p.img0() = periodic(cv::Rect(0, 0, kW, kH)).clone();
  // Reading 20 columns ahead equals reading 10 back when the content repeats every 30. The record
  // for 40 would cover the same columns as the one for 10, so one of them is dropped.
  p.img1() = periodic(cv::Rect(20, 0, kW, kH)).clone();  // moved by 10 (and 40)
  p.fineDivide(kRow, {cv::Vec2f(10, 0), cv::Vec2f(40, 0)}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].dis, cv::Vec2f(10, 0));
}

TEST_F(DynamicStitcherDivision, FineSplitIntoMiddleAndSide) {
  struct Case {
    const char* what;
    int left, right;
    bool produced;
  };
  const Case cases[] = {
      {"middle right at dx 5, side left at dx 15", 15, 5, true},
      {"every block follows the side's displacement", 15, 15, false},
      {"the middle takes the whole row: no side", 5, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoLayers(c.left, c.right, kW / 2);
    std::vector<matchedRect> out;
    p.fineDivide2(kRow, {cv::Vec2f(5, 0), cv::Vec2f(15, 0)}, out);
    if (!c.produced) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].dis, cv::Vec2f(5, 0));
    // The layers change at x 300 of image 1, which at dx 5 is column 295 of image 0. The tolerance
    // of 8 allows for two of the 4-px blocks.
    EXPECT_NEAR(out[0].rect.x, kW / 2 - 5, 8);
    // The last two 4-px blocks leave the strip at dx 5 and stay unscored.
    EXPECT_GE(out[0].rect.x + out[0].rect.width, kW - 8);
    EXPECT_GT(out[0].score, 0.75f);
    EXPECT_EQ(out[1].dis, cv::Vec2f(15, 0));
    // The side record takes all that is left of the middle, right up to its start, so the two
    // neither overlap nor leave a gap.
    EXPECT_EQ(out[1].rect, cv::Rect(0, kRow * 17, out[0].rect.x, 35));
    EXPECT_GT(out[1].score, 0.7f);
  }
}

// The number beside each record in the lists is its state: 0 for a plain entry, 2 once pairSearch
// has proposed it, 1 once pureSecondMatches has confirmed it. These steps work on records alone,
// so no images are set.
class DynamicStitcherSeconds : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat none;
    s.init(none, none, 0, 20, kW, kH, {}, "");  // blockWidth 85
    lists.assign(60, {});
  }
  DynamicStitcher s;
  DynamicStitcherTestPeer p{s};
  Lists lists;
};

// The limits are strict. A start at 170 overlaps the first rectangle by 85 and is refused, while
// 171 overlaps by 84 and passes. The equal centres are both at x 150. In the last case the starts
// 0 and 300 move to 40 and 30, so the order flips by 10 px.
TEST_F(DynamicStitcherSeconds, PairSearchRules) {
  struct Case {
    const char* what;
    std::vector<matchedRect> possible;
    bool withMatch;
    bool pair;
  };
  const Case cases[] = {
      {"two layers", {M(0, 255, 10), M(340, 255, 30)}, true, true},
      {"no match in the row", {M(0, 255, 10), M(340, 255, 30)}, false, false},
      {"score 0.9 does not take part", {M(0, 255, 10), M(340, 255, 30, 0.9f)}, true, false},
      {"dx 2 apart", {M(0, 255, 10), M(340, 255, 12)}, true, false},
      {"dx 2.5 apart", {M(0, 255, 10), M(340, 255, 12.5f)}, true, true},
      {"overlap of a block width", {M(0, 255, 10), M(170, 255, 30)}, true, false},
      {"overlap of a block width less one", {M(0, 255, 10), M(171, 255, 30)}, true, true},
      {"the same centre", {M(100, 100, 10), M(50, 200, 30)}, true, false},
      {"crossing by more than a pixel", {M(0, 255, 40), M(300, 255, -270)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.possibleMatches()[kRow] = c.possible;
    p.matches()[kRow].clear();
    if (c.withMatch) p.matches()[kRow] = {c.possible[0]};
    // A refused search has to leave this entry in place with state 0.
    lists[kRow] = {{c.possible[0], 0}};
    p.pairSearch(kRow, lists);
    ASSERT_EQ(lists[kRow].size(), c.pair ? 2u : 1u);
    if (c.pair) {
      EXPECT_EQ(lists[kRow][0].second, 2);
      EXPECT_EQ(lists[kRow][1].second, 2);
      EXPECT_EQ(lists[kRow][0].first.rect, c.possible[0].rect);
    } else {
      EXPECT_EQ(lists[kRow][0].second, 0);
    }
  }
}

TEST_F(DynamicStitcherSeconds, PairSearchReplacesAnEarlierPairAndDuplicates) {
  p.matches()[kRow] = {M(0, 255, 10)};
  // The same rectangle scored 1e-4 higher disables the earlier copy.
  p.possibleMatches()[kRow] = {M(0, 255, 10, 0.95f), M(0, 255, 10.5f, 0.9501f), M(340, 255, 30)};
  // These older entries must vanish: the row ends with the pair at 10.5 and 30 instead of adding
  // to them.
  lists[kRow] = {{M(0, 100, 3), 0}, {M(300, 100, 20), 0}};
  p.pairSearch(kRow, lists);
  ASSERT_EQ(lists[kRow].size(), 2u);
  EXPECT_FLOAT_EQ(lists[kRow][0].first.score, 0.9501f);
  EXPECT_EQ(lists[kRow][1].first.dis[0], 30.f);
}

// The proposal counts towards its own chain: row 10 with 9 and 11 makes three, with 11 alone two.
// Rows 0 and 59 count themselves once more at the border, so one neighbour is enough there.
TEST_F(DynamicStitcherSeconds, ConfirmationNeedsAChainOfThree) {
  struct Case {
    const char* what;
    int row;
    std::vector<int> support;  // rows with an entry near the proposal
    bool confirmed;
  };
  const Case cases[] = {
      {"one neighbour", 10, {11}, false},
      {"two neighbours", 10, {9, 11}, true},
      {"two neighbours below", 10, {11, 12}, true},
      {"row 0 counts itself on the way up", 0, {1}, true},
      {"the last row counts itself on the way down", 59, {58}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lists.assign(60, {});
    lists[c.row] = {{M(0, 255, 10), 2}};
    for (int r : c.support) lists[r] = {{M(0, 255, r % 2 ? 10.5f : 9.5f), 0}};
    // In the case with one neighbour this entry lands in row 13, past the empty row 12, and must
    // not lengthen the chain of 10 and 11.
    lists[c.row + 3 < 60 ? c.row + 3 : 0].push_back({M(0, 255, 10), 0});  // beyond a gap
    p.pureSecondMatches(c.row, lists);
    EXPECT_EQ(lists[c.row][0].second, c.confirmed ? 1 : 2);
    for (int r : c.support) EXPECT_EQ(lists[r][0].second, 0) << "state 0 stays";
  }
}

TEST_F(DynamicStitcherSeconds, ContinuationOfADisplacement) {
  const auto entries = [](std::vector<cv::Vec2f> dis) {
    std::vector<std::pair<matchedRect, int>> list;
    for (const cv::Vec2f& d : dis) {
      list.push_back({M(0, 85, d[0]), 0});
      list.back().first.dis = d;
    }
    return list;
  };
  struct Case {
    const char* what;
    std::vector<cv::Vec2f> dxs;
    cv::Vec2f dis;
    int index;
  };
  const Case cases[] = {
      {"closest wins", {{13, 0}, {10.5f, 0}, {9, 0}}, {10, 0}, 1},
      {"more than 2 px away", {{12.5f, 0}, {7, 0}, {10, 2.5f}}, {10, 0}, -1},
      {"a short entry first: the later one is judged by closeness only",
       {{1, 0}, {3, 0}},
       {3, 0},
       0},
      {"the long entry first keeps its cosine", {{3, 0}, {1, 0}}, {3, 0}, 0},
      {"short displacements need closeness 0.8", {{1, 1.9f}}, {2.5f, 0}, -1},
      {"long ones 0.7", {{10.5f, 1.9f}}, {12, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int index = -1;
    cv::Vec2f dis = c.dis;
    p.pureSecondMatchesImpl(entries(c.dxs), dis, index);
    EXPECT_EQ(index, c.index);
  }
}

TEST_F(DynamicStitcherSeconds, RegionsOverBothKindsCompareWithTheSeed) {
  // Rows 0-4: match dx 10, second dx 30; row 5: match 13 and second 7, equally far from the
  // seed: the second match joins; row 6: dx 60 only.
  for (int r = 0; r < 5; ++r) {
    p.matches()[r] = {M(0, 85, 10)};
    p.secondMatches()[r] = {M(300, 85, 30)};
  }
  p.matches()[5] = {M(0, 85, 13)};
  p.secondMatches()[5] = {M(300, 85, 7)};
  p.matches()[6] = {M(0, 85, 60)};
  std::vector<matchRegion> regions;
  p.updateDisRegions2WithSecondMatch2(10.f, regions);
  ASSERT_GE(regions.size(), 2u);
  // Each pair is a row and a kind, 0 for the match and 1 for the second match. Row 6 at dx 60 is
  // too far off to join.
  const std::vector<cv::Vec2i> first{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}};
  EXPECT_EQ(regions[0].first, first);
  // (10 * 5 + 7) / 6, by the running mean.
  EXPECT_NEAR(regions[0].second[0], 57.f / 6.f, 1e-4);
  // The second matches of rows 0-4 form the next one.
  EXPECT_EQ(regions[1].first.front(), cv::Vec2i(0, 1));
  EXPECT_EQ(regions[1].first.size(), 5u);
}

TEST_F(DynamicStitcherSeconds, EntryFillsEmptyRowStates) {
  // An empty vector is accepted and comes back with one 0 per row; with no matches in place, the
  // states stay at that value.
  std::vector<int> states;
  p.regainSecondMatches(std::vector<bool>(60, true), states);
  EXPECT_EQ(states, std::vector<int>(60, 0));
}

}  // namespace
}  // namespace stitcher_ostra
}  // namespace vlm
