#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "flow/DynamicStitcher/dynamic_stitcher.h"
#include "vlm_test/log_capture.h"

namespace vlm {

struct DynamicSticherProbe {
  static void SetFlows(DynamicSticher& s, const cv::Mat& f0, const cv::Mat& f1) {
    s.m_flow0 = f0;
    s.m_flow1 = f1;
  }
  static std::vector<cv::Vec2f>& aveRowDis(DynamicSticher& s) { return s.m_aveRowDis; }
  static std::vector<bool>& rowSkipFlags(DynamicSticher& s) { return s.m_rowSkipFlags; }
  static int& frameCount(DynamicSticher& s) { return s.m_frameCount; }
  static void UseFacadeRules(DynamicSticher& s) { s.m_facadeRules = true; }
  static std::vector<std::vector<DynamicSticher::FinalMatch>>& finals(DynamicSticher& s) {
    return s.m_finalMatches;
  }
  static std::vector<std::vector<dynamic_stitcher::MatchedRect>>& winners(DynamicSticher& s) {
    return s.m_winnerMatches;
  }
  static std::vector<std::vector<dynamic_stitcher::MatchedRect>>& possible(DynamicSticher& s) {
    return s.m_possibleMatches;
  }
  static const cv::Mat_<cv::Vec2f>& smallFlow(const DynamicSticher& s) { return s.m_smallFlow; }
  static std::vector<std::vector<std::deque<DynamicSticher::StatusEntry>>>& status(DynamicSticher& s) {
    return s.m_statusBuf;
  }
  static std::vector<bool>& staticFlags(DynamicSticher& s) { return s.m_staticRowFlags; }
  static std::vector<cv::Vec2i>& ranges(DynamicSticher& s) { return s.m_reCalcRowRanges; }
  static std::vector<std::vector<DynamicSticher::ReMatchHint>>& hints(DynamicSticher& s) {
    return s.m_reMatchRowDis;
  }
  static int& fullReMatchPeriod(DynamicSticher& s) { return s.m_fullReMatchPeriod; }
  static bool& keepLowDisRegions(DynamicSticher& s) { return s.m_keepLowDisRegions; }
  static void PickWinners(DynamicSticher& s) { s.PickReMatchWinners(); }
};

namespace {
using Probe = DynamicSticherProbe;

constexpr float kPixelAngle = 0.1f;

void InitDefault(DynamicSticher& s, const cv::Mat& map0 = cv::Mat(), const cv::Mat& map1 = cv::Mat(),
                 bool blockInsideOnly = false, int hiResW = 0, int hiResH = 0) {
  s.Init(map0, map1, 0, 20, "", blockInsideOnly, true, true, true, 60, 1080, hiResW, hiResH, 60, 7,
         kPixelAngle);
}

// A belt-to-fisheye map whose columns from `firstBlack` on lie outside the fisheye image.
cv::Mat MapBlackFrom(int firstBlack, bool fromLeft = false) {
  cv::Mat map(1080, 60, CV_32FC2);
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      const bool black = fromLeft ? x < firstBlack : x >= firstBlack;
      map.at<cv::Vec2f>(y, x) = black ? cv::Vec2f(0, 0) : cv::Vec2f(0.3f + x * 0.001f, 0.2f + y * 0.0005f);
    }
  }
  return map;
}

TEST(DynamicSticherInit, DefaultGrid) {
  DynamicSticher s;
  InitDefault(s);
  EXPECT_EQ(s.blockWidth(), 8);
  EXPECT_EQ(s.blockHeight(), 35);
  EXPECT_EQ(s.blockStep(), 17);
  EXPECT_EQ(s.searchWidth(), 60);
  EXPECT_EQ(s.searchHeight(), 52);
  EXPECT_EQ(s.blockCols(), 8);
  EXPECT_FLOAT_EQ(s.maxDisX(), 1.111f / kPixelAngle);
  EXPECT_FLOAT_EQ(s.angleCheckDisNorm(), 0.37f / kPixelAngle * 1.414f);
  EXPECT_EQ(s.GetAlphaIndex(), 0);

  std::vector<std::vector<cv::Rect>> templ, search;
  int cols = 0, rows = 0;
  s.GetTemplateBlockGrids(templ, cols, rows);
  s.GetSearchBlockGrids(search);
  ASSERT_EQ(rows, 60);
  EXPECT_EQ(cols, 8);
  ASSERT_EQ(templ.size(), 60u);
  ASSERT_EQ(search.size(), 60u);
  for (int r = 0; r < 60; ++r) {
    ASSERT_EQ(templ[r].size(), 8u) << r;
    ASSERT_EQ(search[r].size(), templ[r].size());
    for (int c = 0; c < 7; ++c) EXPECT_EQ(templ[r][c], cv::Rect(c * 8, r * 17, 8, 35));
    EXPECT_EQ(templ[r][7], cv::Rect(52, r * 17, 8, 35));
  }
  EXPECT_EQ(templ[59][0].y, 1003);
  // First row cut at the top, last row moved up to end at the last belt row.
  EXPECT_EQ(search[0][0], cv::Rect(0, 0, 60, 44));
  EXPECT_EQ(search[10][0], cv::Rect(0, 170 - 8, 60, 52));
  EXPECT_EQ(search[59][0], cv::Rect(0, 995, 60, 52));
  EXPECT_EQ(s.validBoxFlags().size(), 60u);
  EXPECT_EQ(s.validBoxFlags()[0].size(), 8u);
  EXPECT_EQ(s.rowDisNormThres(), std::vector<float>(60, -1.0f));
  EXPECT_FALSE(s.multiRes());
  EXPECT_EQ(s.blockMatchers().size(), 1u);
}

TEST(DynamicSticherInit, LastRowSearchWindowMovedUp) {
  // 100-row belt, 10 rows: block 18 high, step 9, window 27; the last row's window would end at 104.
  DynamicSticher s;
  s.Init(cv::Mat(), cv::Mat(), 0, 20, "", false, true, true, true, 60, 100, 0, 0, 10, 7, kPixelAngle);
  std::vector<std::vector<cv::Rect>> search;
  s.GetSearchBlockGrids(search);
  EXPECT_EQ(search[9][0], cv::Rect(0, 73, 60, 27));
  EXPECT_EQ(search[0][0], cv::Rect(0, 0, 60, 23));
}

TEST(DynamicSticherInit, SecondInitRebuildsFromScratch) {
  DynamicSticher s;
  InitDefault(s, cv::Mat(), cv::Mat(), false, 180, 3240);
  InitDefault(s, cv::Mat(), cv::Mat(), false, 180, 3240);
  std::vector<std::vector<cv::Rect>> templ;
  int cols = 0, rows = 0;
  s.GetTemplateBlockGrids(templ, cols, rows);
  EXPECT_EQ(templ[0].size(), 8u);
  EXPECT_EQ(cols, 8);
  EXPECT_EQ(s.blockMatchers().size(), 2u);
}

TEST(DynamicSticherInit, MultiResolutionScalesGridsAndLimits) {
  DynamicSticher s;
  InitDefault(s, cv::Mat(), cv::Mat(), false, 180, 3240);
  ASSERT_TRUE(s.multiRes());
  ASSERT_EQ(s.blockMatchers().size(), 2u);
  const auto& hi = *s.blockMatchers()[1];
  EXPECT_EQ(hi.beltWidth(), 180);
  EXPECT_EQ(hi.beltHeight(), 3240);
  EXPECT_EQ(hi.templateBlockGrids()[1][1], cv::Rect(24, 51, 24, 105));
  EXPECT_FLOAT_EQ(hi.pixelAngle(), kPixelAngle / 3.0f);
  EXPECT_EQ(s.blockMatchers()[0]->templateBlockGrids()[1][1], cv::Rect(8, 17, 8, 35));

  // Height not given: multi-resolution flag without a second matcher.
  DynamicSticher t;
  InitDefault(t, cv::Mat(), cv::Mat(), false, 180, 0);
  EXPECT_TRUE(t.multiRes());
  EXPECT_EQ(t.blockMatchers().size(), 1u);
}

TEST(DynamicSticherInit, ValidRegionsFromMaps) {
  struct Case {
    int firstBlack;
    bool insideOnly;
    size_t blocks;  // regular blocks of a row, no edge block
  };
  // Halved map: passing columns end at firstBlack / 2 - 1 (its left neighbour must pass too).
  for (const Case& c : {Case{40, false, 5}, Case{40, true, 4}, Case{42, false, 6}}) {
    DynamicSticher s;
    cv::Mat map0 = MapBlackFrom(c.firstBlack);
    cv::Mat map1 = MapBlackFrom(0);
    InitDefault(s, map0, map1, c.insideOnly);
    const int right = c.firstBlack / 2 - 1;  // in halved columns; o = 0.5
    EXPECT_EQ(s.validRegions0()[3], cv::Rect(0, 51, right * 2 + 1, 35)) << c.firstBlack;
    EXPECT_EQ(s.validRegions1()[3], cv::Rect(0, 51, 60, 35));
    std::vector<std::vector<cv::Rect>> templ;
    int cols = 0, rows = 0;
    s.GetTemplateBlockGrids(templ, cols, rows);
    EXPECT_EQ(templ[3].size(), c.blocks) << c.firstBlack << " " << c.insideOnly;
  }
}

TEST(DynamicSticherInit, BlackLeftOfSecondBeltAndMissingPicture) {
  DynamicSticher s;
  cv::Mat map0(1080, 60, CV_32FC2, cv::Scalar(0, 0));  // no passing pixel anywhere
  InitDefault(s, map0, MapBlackFrom(20, true));
  EXPECT_EQ(s.validRegions0()[0].width, 1);
  EXPECT_EQ(s.validRegions1()[0], cv::Rect(20, 0, 40, 35));
  std::vector<std::vector<cv::Rect>> search;
  s.GetSearchBlockGrids(search);
  EXPECT_EQ(search[5][0].x, 20);
  EXPECT_EQ(search[5][0].width, 40);
}

TEST(DynamicSticherInit, OcclusionOfLensType33) {
  for (int lens : {33, 17}) {
    DynamicSticher s;
    s.SetLensType(lens);
    s.SetOcclusionRegionForSORRAR(cv::Rect(999, 100, 10, 60));
    InitDefault(s, MapBlackFrom(60), MapBlackFrom(60));
    // Rows whose region overlaps y 100..159: rows 4 (68..102) to 9 (153..187).
    for (int r : {3, 4, 9, 10}) {
      const bool hidden = lens == 33 && r >= 4 && r <= 9;
      EXPECT_EQ(s.validRegions0()[r].width, hidden ? 50 : 59) << lens << " " << r;
      EXPECT_EQ(s.validRegions1()[r].x, hidden ? 10 : 0) << lens << " " << r;
      EXPECT_EQ(s.validRegions1()[r].width, hidden ? 50 : 60);
    }
  }
}

TEST(DynamicSticherInit, ValidRegionsFromMasks) {
  DynamicSticher s;
  cv::Mat mask0(1080, 60, CV_8U, cv::Scalar(0)), mask1(1080, 60, CV_8U, cv::Scalar(0));
  mask0.colRange(30, 60).setTo(255);
  mask1.colRange(0, 10).setTo(255);
  s.SetBeltMasks(mask0, mask1);
  InitDefault(s);
  EXPECT_EQ(s.validRegions0()[2], cv::Rect(0, 34, 14 * 2 + 1, 35));
  EXPECT_EQ(s.validRegions1()[2], cv::Rect(10, 34, 50, 35));
}

TEST(DynamicSticherSetters, ExcludedRanges) {
  struct Case {
    cv::Vec2i range;
    std::vector<int> rows;
  };
  for (const Case& c : {Case{{0, 40}, {0, 1}}, Case{{0, 0}, {}}, Case{{1000, 2000}, {58, 59}}, Case{{1040, 2000}, {}}}) {
    DynamicSticher s;
    InitDefault(s);
    s.SetExcludedRange({c.range});
    EXPECT_EQ(s.excludedRows(), c.rows) << c.range;
  }
}

TEST(DynamicSticherSetters, RowLimitsKeepExplicitValues) {
  for (bool maxFirst : {true, false}) {
    DynamicSticher s;
    InitDefault(s);
    if (maxFirst) s.SetMaxDisNorm(20);
    s.SetRowDisNormThres({cv::Vec2f(5.7f, 7), cv::Vec2f(-3, 1), cv::Vec2f(60, 1), cv::Vec2f(1e9f, 1)});
    if (!maxFirst) s.SetMaxDisNorm(20);
    std::vector<float> expected(60, 20);
    expected[5] = 7;
    EXPECT_EQ(s.rowDisNormThres(), expected);
    EXPECT_EQ(s.blockMatchers()[0]->rowDisNormThres(), expected);
  }
  DynamicSticher s;
  InitDefault(s);
  s.SetRowTanAngleThres({cv::Vec2f(4, 0.5f), cv::Vec2f(70, 2)});
  EXPECT_FLOAT_EQ(s.rowTanAngleThres()[4], 0.5f);
  EXPECT_FLOAT_EQ(s.blockMatchers()[0]->rowTanAngleThres()[4], 0.5f);
  EXPECT_FLOAT_EQ(s.rowTanAngleThres()[5], -1.0f);
}

TEST(DynamicSticherSetters, ValidRowFlagsAndBoxFlags) {
  DynamicSticher s;
  s.UpdatePreSettedValidBoxFlags();  // before Init: nothing
  EXPECT_TRUE(s.validBoxFlags().empty());
  InitDefault(s);
  s.SetValidRowFlags(std::vector<bool>(60, false));
  EXPECT_EQ(s.validRowFlags().size(), 60u);
  s.SetValidRowFlags({});
  EXPECT_TRUE(s.validRowFlags().empty());
  s.UpdatePreSettedValidBoxFlags();
  EXPECT_EQ(s.validBoxFlags(), std::vector<std::vector<bool>>(60, std::vector<bool>(8, true)));
}

TEST(DynamicSticherGrids, ResizeTruncates) {
  std::vector<std::vector<cv::Rect>> out{{cv::Rect(1, 1, 1, 1)}, {}, {}};
  DynamicSticher::ResizeBlockGrids({{cv::Rect(1, 3, 5, 7)}, {}}, out, 1.5f, 2.5f);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 1u);
  EXPECT_EQ(out[0][0], cv::Rect(1, 7, 7, 17));
  EXPECT_TRUE(out[1].empty());
}

// Flow maps of 1080 x 60 over the default grid: small map 108 x 6, band columns 1 to 4.
class FlowMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDefault(s);
    flow0 = cv::Mat(1080, 60, CV_32FC2, cv::Scalar(9, 9));
    flow1 = cv::Mat(1080, 60, CV_32FC2, cv::Scalar(9, 9));
    Probe::SetFlows(s, flow0, flow1);
  }
  void SetAll(const cv::Vec2f& d) { Probe::aveRowDis(s).assign(60, d); }
  cv::Vec2f Small(int y, int x) const { return Probe::smallFlow(s)(y, x); }
  void ExpectNegated() const {
    for (int y = 0; y < flow0.rows; ++y)
      for (int x = 0; x < flow0.cols; ++x)
        ASSERT_EQ(flow1.at<cv::Vec2f>(y, x), -flow0.at<cv::Vec2f>(y, x)) << y << " " << x;
  }
  DynamicSticher s;
  cv::Mat flow0, flow1;
};

TEST_F(FlowMapTest, ConstantDisparityFillsTheBand) {
  SetAll(cv::Vec2f(2, -1));
  s.UpdateFlowMapAveForMergedPtdis2_Image();
  ASSERT_EQ(Probe::smallFlow(s).size(), cv::Size(6, 108));
  for (int y : {0, 1, 50, 107}) {
    EXPECT_EQ(Small(y, 0), cv::Vec2f(0, 0)) << y;
    EXPECT_EQ(Small(y, 5), cv::Vec2f(0, 0)) << y;
    for (int x = 1; x <= 4; ++x) EXPECT_EQ(Small(y, x), cv::Vec2f(2, -1)) << y << " " << x;
  }
  EXPECT_EQ(flow0.at<cv::Vec2f>(500, 30), cv::Vec2f(2, -1));  // written into the caller's map
  EXPECT_EQ(flow0.at<cv::Vec2f>(500, 0), cv::Vec2f(0, 0));
  ExpectNegated();
}

TEST_F(FlowMapTest, LastPairWrapsToTheTop) {
  SetAll(cv::Vec2f(1, 0));
  Probe::aveRowDis(s)[59] = cv::Vec2f(5, 0);
  s.UpdateFlowMapAveForMergedPtdis2_Image();
  EXPECT_EQ(Small(102, 2), cv::Vec2f(5, 0));  // start of the last pair: upper row
  EXPECT_EQ(Small(0, 2), cv::Vec2f(1, 0));    // y 108 wraps to row 0: lower row (row 0)
  EXPECT_EQ(Small(1, 2), cv::Vec2f(1, 0));
  const float mid = Small(105, 2)[0];
  EXPECT_GT(mid, 1.0f);
  EXPECT_LT(mid, 5.0f);
}

TEST_F(FlowMapTest, SkippedRowsTakeTheirNeighbourExcludedKeepTheirOwn) {
  SetAll(cv::Vec2f(3, 0));
  s.SetExcludedRange({cv::Vec2i(0, 40)});  // rows 0 and 1
  auto& skip = Probe::rowSkipFlags(s);
  auto& dis = Probe::aveRowDis(s);
  skip[0] = skip[1] = true;
  dis[0] = dis[1] = cv::Vec2f(0, 0);
  skip[30] = true;
  dis[30] = cv::Vec2f(0, 0);  // no match: takes the neighbour
  s.UpdateFlowMapAveForMergedPtdis2_Image();
  EXPECT_EQ(Small(51, 2), cv::Vec2f(3, 0));  // pair (29, 30)
  EXPECT_EQ(Small(53, 2), cv::Vec2f(3, 0));  // pair (30, 31)
  EXPECT_EQ(Small(2, 2), cv::Vec2f(0, 0));   // pair (0, 1): both skipped, untouched
  EXPECT_EQ(Small(3, 2), cv::Vec2f(0, 0));   // pair (1, 2) starts with the excluded row's own zero
  EXPECT_EQ(Small(50, 2), cv::Vec2f(3, 0));
}

TEST_F(FlowMapTest, FacadeRulesNeverUseASkippedRowsOwnValue) {
  Probe::UseFacadeRules(s);
  SetAll(cv::Vec2f(3, 0));
  s.SetExcludedRange({cv::Vec2i(0, 40)});
  auto& skip = Probe::rowSkipFlags(s);
  skip[0] = skip[1] = true;
  Probe::aveRowDis(s)[0] = Probe::aveRowDis(s)[1] = cv::Vec2f(0, 0);
  s.UpdateFlowMapAveForMergedPtdis2_Image();
  EXPECT_EQ(Small(3, 2), cv::Vec2f(3, 0));  // pair (1, 2): row 2's value throughout
  EXPECT_EQ(Small(2, 2), cv::Vec2f(0, 0));  // pair (0, 1): both skipped
  EXPECT_EQ(Small(0, 2), cv::Vec2f(3, 0));  // pair (59, 0): row 59's value
}

TEST_F(FlowMapTest, SequenceAveragesWithThePreviousFrame) {
  SetAll(cv::Vec2f(2, 0));
  Probe::frameCount(s) = 0;
  s.UpdateFlowMapAveForMergedPtdis2();
  EXPECT_EQ(Small(50, 2), cv::Vec2f(2, 0));  // first frame: previous = current
  SetAll(cv::Vec2f(4, 2));
  Probe::frameCount(s) = 1;
  s.UpdateFlowMapAveForMergedPtdis2();
  EXPECT_EQ(Small(50, 2), cv::Vec2f(3, 1));
  s.UpdateFlowMapAveForMergedPtdis2();
  EXPECT_EQ(Small(50, 2), cv::Vec2f(4, 2));
  ExpectNegated();
}

TEST_F(FlowMapTest, MapsBelowTenByTenAreLeftAlone) {
  for (cv::Size size : {cv::Size(60, 9), cv::Size(9, 1080), cv::Size(0, 0)}) {
    cv::Mat f0(size, CV_32FC2, cv::Scalar(7, 7)), f1(size, CV_32FC2, cv::Scalar(7, 7));
    Probe::SetFlows(s, f0, f1);
    SetAll(cv::Vec2f(2, 0));
    s.UpdateFlowMapAveForMergedPtdis2_Image();
    s.UpdateFlowMapAveForMergedPtdis2();
    if (!f0.empty()) {
      EXPECT_EQ(cv::countNonZero(f0.reshape(1) != 7), 0);
      EXPECT_EQ(cv::countNonZero(f1.reshape(1) != 7), 0);
    }
  }
}

// Pixel angle 0.1: friend distance scale E = 59.26, short length 9.26.
class FriendMatchTest : public ::testing::Test {
 protected:
  using MR = dynamic_stitcher::MatchedRect;
  static constexpr float E = 5.926f / kPixelAngle;
  void SetUp() override {
    InitDefault(s);
    table.assign(60, {MR{}, false});
  }
  static MR Cand(float dx, float dy, float conf = 0.5f) {
    return MR{cv::Rect(0, 17, 8, 35), cv::Vec2f(dx, dy), 0.9f, conf};
  }
  // Row-to-row search from row 0 holding `ref` into row 1 holding `candidates`.
  bool Search(const cv::Vec2f& ref, std::vector<MR> candidates) {
    table.assign(60, {MR{}, false});
    chain.clear();
    table[0] = {Cand(ref[0], ref[1]), true};
    Probe::possible(s)[1] = std::move(candidates);
    s.FindFriendMatch(0, 1, table, chain);
    return table[1].second;
  }
  DynamicSticher s;
  DynamicSticher::FriendTable table;
  DynamicSticher::FriendChain chain;
};

TEST_F(FriendMatchTest, RowToRowRules) {
  struct Case {
    const char* what;
    cv::Vec2f ref;
    std::vector<MR> candidates;
    bool found;
    float chosenDx;
  };
  const std::vector<Case> cases = {
      {"within half of E", {20, 0}, {Cand(20 + 0.49f * E, 0)}, true, 20 + 0.49f * E},
      {"beyond half of E", {20, 0}, {Cand(20 + 0.51f * E, 0)}, false, 0},
      {"off direction", {20, 0}, {Cand(20, 15)}, false, 0},
      {"long first, then short", {20, 0}, {Cand(20 + 0.25f * E, 0), Cand(1, 0)}, true, 20 + 0.25f * E},
      {"short latch demotes later long", {20, 0}, {Cand(1, 0), Cand(20 + 0.25f * E, 0)}, false, 0},
      {"zero reference near", {0, 0}, {Cand(5, 0)}, true, 5},
      {"zero reference far", {0, 0}, {Cand(15, 0)}, false, 0},
      {"best of two", {20, 0}, {Cand(24, 0, 0.5f), Cand(20, 0, 0.5f)}, true, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Search(c.ref, c.candidates), c.found) << c.what;
    EXPECT_EQ(chain.size(), c.found ? 1u : 0u) << c.what;
    if (c.found) {
      EXPECT_FLOAT_EQ(table[1].first.dis[0], c.chosenDx) << c.what;
      EXPECT_EQ(chain[0].first, 1);
    }
    EXPECT_EQ(Probe::possible(s)[1].size(), c.candidates.size()) << "lists stay as they are";
  }
  Search({20, 0}, {Cand(20, 0, 0.5f)});
  EXPECT_FLOAT_EQ(table[1].first.confidence, 0.5f * 0.7f + 0.3f);
}

TEST_F(FriendMatchTest, SameRowOrEmptyRowChangesNothing) {
  table[0] = {Cand(20, 0), true};
  Probe::possible(s)[0] = {Cand(20, 0)};
  s.FindFriendMatch(0, 0, table, chain);
  s.FindFriendMatch(0, 2, table, chain);
  s.FindFriendMatch(0, 99, table, chain);
  EXPECT_TRUE(chain.empty());
  EXPECT_FALSE(table[2].second);
}

TEST_F(FriendMatchTest, DisparityToRow) {
  Probe::possible(s)[3] = {Cand(-20, 0, 0.6f)};
  MR out;
  s.FindFriendMatch(3, cv::Vec2f(20, 0), out);  // long reference: no direction test
  EXPECT_FLOAT_EQ(out.dis[0], -20);
  EXPECT_FLOAT_EQ(out.confidence, 0.6f * 0.7f);

  Probe::possible(s)[3] = {Cand(2 + 0.16f * E, 0), Cand(2 + 0.14f * E, 0)};
  out = MR{};
  s.FindFriendMatch(3, cv::Vec2f(2, 0), out);  // short reference: lengths within 0.15 E
  EXPECT_FLOAT_EQ(out.dis[0], 2 + 0.14f * E);

  Probe::possible(s)[3] = {Cand(2 + 0.16f * E, 0)};
  out = MR{};
  s.FindFriendMatch(3, cv::Vec2f(2, 0), out);
  EXPECT_EQ(out.rect.width, 0);
  Probe::possible(s)[3].clear();
  s.FindFriendMatch(3, cv::Vec2f(2, 0), out);
  EXPECT_EQ(out.rect.width, 0);
}

class DisRegionTest : public FriendMatchTest {
 protected:
  using Regions = std::vector<std::pair<int, int>>;
  // Winners (one per listed row) with the given first disparity components; NaN = empty row.
  void SetWinners(const std::vector<cv::Vec2f>& dis) {
    auto& w = Probe::winners(s);
    w.assign(60, {});
    auto& ave = Probe::aveRowDis(s);
    ave.assign(60, cv::Vec2f(0, 0));
    for (size_t r = 0; r < dis.size(); ++r) {
      if (std::isnan(dis[r][0])) continue;
      w[r] = {Cand(dis[r][0], dis[r][1])};
      ave[r] = dis[r];
    }
  }
  Regions Spans() const {
    Regions out;
    for (const auto& r : s.disRegions()) out.emplace_back(r.startRow, r.endRow);
    return out;
  }
};

TEST_F(DisRegionTest, Builders) {
  const float nan = std::nanf("");
  std::vector<cv::Vec2f> run(10, cv::Vec2f(3, 0));
  run[4] = cv::Vec2f(nan, 0);
  SetWinners(run);
  s.UpdateDisRegions2(2);
  EXPECT_EQ(Spans(), (Regions{{0, 3}, {5, 9}}));

  SetWinners({{1, 0}, {2, 0}, {4, 0}});
  s.UpdateDisRegions2(2);
  EXPECT_EQ(Spans(), (Regions{{0, 1}, {2, 2}}));
  EXPECT_FLOAT_EQ(s.disRegions()[0].meanDis[0], 1.5f);

  SetWinners({{0, 0}, {2, 0}});  // difference equal to the threshold
  s.UpdateDisRegions2(2);
  EXPECT_EQ(Spans(), (Regions{{0, 0}, {1, 1}}));
  s.UpdateDisRegions2(2, 0.87f);
  EXPECT_EQ(Spans(), (Regions{{0, 1}}));

  SetWinners({{0.5f, 10}, {0.5f, -10}});  // opposite and longer than the angle-check length
  s.UpdateDisRegions2(2, 0.87f);
  EXPECT_EQ(Spans(), (Regions{{0, 0}, {1, 1}}));
  SetWinners({{0.5f, 2}, {0.5f, -2}});
  s.UpdateDisRegions2(2, 0.87f);
  EXPECT_EQ(Spans(), (Regions{{0, 1}}));
}

TEST_F(DisRegionTest, FinalMatchBuilderTreatsSkippedRowsAsGaps) {
  SetWinners(std::vector<cv::Vec2f>(6, cv::Vec2f(1, 0)));
  for (int r = 0; r < 6; ++r) Probe::finals(s)[r] = {DynamicSticher::FinalMatch{}};
  Probe::rowSkipFlags(s)[2] = true;
  s.UpdateDisRegions(2);
  EXPECT_EQ(Spans(), (Regions{{0, 1}, {3, 5}}));
}

TEST_F(DisRegionTest, FilterDropsRegionsOfOneOrTwoRows) {
  const float nan = std::nanf("");
  SetWinners({{1, 0}, {nan, 0}, {1, 0}, {1, 0}, {nan, 0}, {1, 0}, {1, 0}, {1, 0}});
  s.FilterDisRegions();
  for (int r = 0; r < 8; ++r) {
    const bool kept = r >= 5;
    EXPECT_EQ(Probe::winners(s)[r].empty(), !kept) << r;
    EXPECT_EQ(Probe::rowSkipFlags(s)[r], !kept) << r;
  }
  EXPECT_EQ(Spans(), (Regions{{5, 7}}));
}

TEST_F(DisRegionTest, ExpandGrowsAlongConsistentCandidates) {
  std::vector<cv::Vec2f> dis(30, cv::Vec2f(std::nanf(""), 0));
  for (int r = 20; r < 30; ++r) dis[r] = cv::Vec2f(20, 0);
  SetWinners(dis);
  s.UpdateDisRegions2(29.63f);
  ASSERT_EQ(Spans(), (Regions{{20, 29}}));
  auto& possible = Probe::possible(s);
  possible.assign(60, {});
  for (int r = 15; r <= 40; ++r) possible[r] = {Cand(20.5f, 0), Cand(-30, 0)};
  possible[33].clear();   // growth stops here
  possible[14] = {Cand(-40, 0)};  // and here: no friend
  s.ExpandDisparityRegions();
  for (int r = 10; r < 45; ++r) {
    const bool reached = r >= 15 && r <= 32;
    ASSERT_EQ(Probe::winners(s)[r].size(), reached ? 1u : 0u) << r;
    if (reached && r != 20) {
      EXPECT_FLOAT_EQ(Probe::winners(s)[r][0].dis[0], 20.5f) << r;
    }
  }
  EXPECT_FLOAT_EQ(Probe::winners(s)[20][0].dis[0], 20);  // the seed keeps its own match

  SetWinners({});
  s.UpdateDisRegions2(29.63f);
  s.ExpandDisparityRegions();  // no region: every winner list empty
  for (const auto& w : Probe::winners(s)) EXPECT_TRUE(w.empty());
}

TEST_F(DisRegionTest, OverlapRunsTakeTheBetterSide) {
  // Threshold 14.8 px; chain A holds rows 5..20, chain B rows 8..25, B disagrees on `bad` rows.
  struct Case {
    std::vector<int> bad;
    float scoreA, scoreB;
    std::vector<int> replaced;  // rows whose winner becomes B's match
  };
  const std::vector<Case> cases = {
      {{10, 11, 12, 14, 15}, 0.1f, 0.9f, {10, 11, 12, 13, 14, 15}},  // merged 10..15
      {{10, 11, 12, 15, 16, 17}, 0.1f, 0.9f, {10, 11, 12, 15, 16, 17}},
      {{10, 11}, 0.1f, 0.9f, {}},                                // too short
      {{10, 11, 12}, 0.9f, 0.1f, {}},                            // A is better: A stays
      {{10, 11, 12}, 0.5f, 0.5f, {10, 11, 12}},                  // a tie goes to the later region
  };
  for (const Case& c : cases) {
    DynamicSticher::FriendChain a, b;
    for (int r = 5; r <= 20; ++r) a.emplace_back(r, MR{cv::Rect(0, 0, 8, 35), cv::Vec2f(0, 0), c.scoreA, 0.5f});
    for (int r = 8; r <= 25; ++r) {
      const bool bad = std::find(c.bad.begin(), c.bad.end(), r) != c.bad.end();
      b.emplace_back(r, MR{cv::Rect(0, 0, 8, 35), cv::Vec2f(bad ? 40.f : 0.f, 7), c.scoreB, 0.5f});
    }
    std::vector<std::vector<MR>> winners(60);
    for (int r = 0; r < 60; ++r) winners[r] = {MR{cv::Rect(0, 0, 8, 35), cv::Vec2f(1, 1), 0, 0}};
    s.ProcessOverlapDisparityRegion({{a}, {b}}, {0, 0}, winners);
    for (int r = 0; r < 60; ++r) {
      const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), r) != c.replaced.end();
      const bool aKept = c.scoreA > c.scoreB && r >= 10 && r <= 12;
      const cv::Vec2f expected = replaced ? b[r - 8].second.dis : aKept ? cv::Vec2f(0, 0) : cv::Vec2f(1, 1);
      ASSERT_EQ(winners[r][0].dis, expected) << r;
    }
  }
}

class FilterMatchesTest : public DisRegionTest {
 protected:
  // Rows 10..19 offer a wrong and a right candidate; the right one has the higher confidence.
  void TwoCandidatesPerRow() {
    auto& possible = Probe::possible(s);
    possible.assign(60, {});
    for (int r = 10; r < 20; ++r) {
      MR wrong = Cand(-30, 0, 0.2f), right = Cand(20, 0, 0.9f);
      wrong.rect.y = right.rect.y = r * 17;
      possible[r] = {wrong, right};
    }
  }
};

TEST_F(FilterMatchesTest, EmptyCandidatesGiveNothing) {
  Probe::possible(s).assign(60, {});
  s.FilterMatches();
  EXPECT_EQ(Probe::winners(s).size(), 60u);
  for (const auto& w : Probe::winners(s)) EXPECT_TRUE(w.empty());
  EXPECT_EQ(Probe::aveRowDis(s), std::vector<cv::Vec2f>(60, cv::Vec2f(0, 0)));
  EXPECT_TRUE(s.disRegions().empty());
}

TEST_F(FilterMatchesTest, BestCandidateWinsAndListsStaySorted) {
  TwoCandidatesPerRow();
  s.FilterMatches();
  for (int r = 10; r < 20; ++r) {
    ASSERT_EQ(Probe::winners(s)[r].size(), 1u) << r;
    EXPECT_FLOAT_EQ(Probe::winners(s)[r][0].dis[0], 20) << r;
    EXPECT_FLOAT_EQ(Probe::possible(s)[r][0].confidence, 0.9f);
  }
  EXPECT_EQ(Spans(), (Regions{{10, 19}}));
}

TEST_F(FilterMatchesTest, WeakTextureDropsLongMatchesWithoutDetail) {
  struct Case {
    bool on;
    float thre;
    int firstCleared;  // 20 = none
  };
  for (const Case& c : {Case{true, 15, 16}, Case{true, 20, 20}, Case{true, 0, 20}, Case{false, 15, 20}}) {
    SetUp();
    TwoCandidatesPerRow();
    cv::Mat detail(1080, 60, CV_8U, cv::Scalar(0));
    detail.rowRange(170, 260).setTo(1);  // reaches the blocks of rows 10 to 15
    s.SetDetailMask(detail);
    s.SetFlagOfFilterMatchesInWeakTex(c.on, c.thre);
    s.FilterMatches();
    for (int r = 10; r < 20; ++r) {
      EXPECT_EQ(Probe::winners(s)[r].empty(), r >= c.firstCleared) << c.thre << " row " << r;
    }
  }
}

TEST_F(FilterMatchesTest, WeakTextureFilterDropsShortRegions) {
  const float nan = std::nanf("");
  std::vector<cv::Vec2f> dis(25, cv::Vec2f(nan, 0));
  for (int r : {10, 11, 12, 20, 21}) dis[r] = cv::Vec2f(1, 0);
  SetWinners(dis);
  s.SetFlagOfFilterMatchesInWeakTex(true, 100);
  s.SetMinDisRegionSize(3);
  s.FilterMatchesInWeakTexture();
  EXPECT_EQ(Spans(), (Regions{{10, 12}}));
  EXPECT_TRUE(Probe::winners(s)[20].empty());
}

// Belts of textured noise; image 1 shows image 0 moved by `shift` pixels across the seam.
struct Belts {
  cv::Mat img0, img1;
};
Belts MakeBelts(int dx, int height = 1080, int width = 60, unsigned seed = 7) {
  cv::Mat wide(height, width + 40, CV_8U);
  cv::RNG rng(seed);
  rng.fill(wide, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(wide, wide, cv::Size(5, 5), 1.2);
  Belts b;
  b.img0 = wide.colRange(20, 20 + width).clone();
  b.img1 = wide.colRange(20 - dx, 20 - dx + width).clone();
  return b;
}

int RowsNear(const std::vector<cv::Vec2f>& dis, float dx, float tol = 0.75f) {
  int n = 0;
  for (const auto& d : dis) n += (std::abs(d[0] - dx) <= tol && std::abs(d[1]) <= tol) ? 1 : 0;
  return n;
}

TEST(DynamicSticherRun, UnconfiguredRunLeavesFlowsAlone) {
  DynamicSticher s;
  Belts b = MakeBelts(3);
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(5, 5)), f1(1080, 60, CV_32FC2, cv::Scalar(5, 5));
  cv::Mat hi0, hi1;
  s.Run(b.img0, b.img1, f0, f1, 0);
  s.Run(b.img0, b.img1, hi0, hi1, f0, f1, 1);
  EXPECT_EQ(cv::countNonZero(f0.reshape(1) != 5), 0);
  EXPECT_EQ(cv::countNonZero(f1.reshape(1) != 5), 0);
  EXPECT_EQ(s.frameCount(), 0);
}

// Sizes that leave no whole block (or no block count to divide by) are refused: an error
// record, and the stitcher stays unconfigured even when an earlier Init had configured it.
TEST(DynamicSticherInit, SizesWithoutAWholeBlockAreRefused) {
  struct Case {
    const char* name;
    int beltWidth, beltHeight, hiResW, hiResH, blockRows, blocksPerRow;
  };
  const Case cases[] = {
      {"belt narrower than one block", 5, 1080, 0, 0, 60, 7},
      {"narrow belt with high resolution", 5, 1080, 180, 3240, 60, 7},
      {"no blocks per row", 60, 1080, 0, 0, 60, 0},
      {"negative blocks per row", 60, 1080, 0, 0, 60, -3},
      {"no block rows", 60, 1080, 0, 0, 0, 7},
      {"minus one block rows", 60, 1080, 0, 0, -1, 7},
      {"belt lower than one block", 60, 20, 0, 0, 60, 7},
      {"empty belt", 0, 0, 180, 3240, 60, 7},
  };
  Belts b = MakeBelts(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DynamicSticher s;
    InitDefault(s);
    ASSERT_TRUE(s.configured());
    const std::string log = vlm_test::CapturedLog([&] {
      s.Init(cv::Mat(), cv::Mat(), 0, 20, "", false, true, true, true, c.beltWidth, c.beltHeight,
             c.hiResW, c.hiResH, c.blockRows, c.blocksPerRow, kPixelAngle);
    });
    EXPECT_TRUE(vlm_test::Contains(log, " E ")) << log;
    EXPECT_TRUE(vlm_test::Contains(log, "DynamicSticher Init refused")) << log;
    EXPECT_FALSE(s.configured());
    std::vector<std::vector<cv::Rect>> templ;
    int cols = -1, rows = -1;
    s.GetTemplateBlockGrids(templ, cols, rows);
    EXPECT_TRUE(templ.empty());
    cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(5, 5)), f1(1080, 60, CV_32FC2, cv::Scalar(5, 5));
    s.Run(b.img0, b.img1, f0, f1, 0);
    EXPECT_EQ(cv::countNonZero(f0.reshape(1) != 5), 0);
  }
  // The smallest belt that still holds a whole block is accepted.
  DynamicSticher s;
  s.Init(cv::Mat(), cv::Mat(), 0, 20, "", false, true, true, true, 7, 61, 0, 0, 60, 7, kPixelAngle);
  EXPECT_TRUE(s.configured());
}

TEST(DynamicSticherRun, ConstantShiftSingleImage) {
  DynamicSticher s;
  InitDefault(s);
  Belts b = MakeBelts(3);
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(0, 0)), f1(1080, 60, CV_32FC2, cv::Scalar(0, 0));
  s.Run(b.img0, b.img1, f0, f1, 0);
  std::vector<cv::Vec2f> dis;
  s.GetAveRowDis(dis);
  ASSERT_EQ(dis.size(), 60u);
  EXPECT_GE(RowsNear(dis, 3), 50);
  EXPECT_NEAR(f0.at<cv::Vec2f>(540, 30)[0], 3, 0.75);
  EXPECT_EQ(f1.at<cv::Vec2f>(540, 30), -f0.at<cv::Vec2f>(540, 30));
  EXPECT_EQ(s.frameCount(), 0);
}

TEST(DynamicSticherRun, SequenceRechecksKeptMatches) {
  DynamicSticher s;
  InitDefault(s);
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(0, 0)), f1(1080, 60, CV_32FC2, cv::Scalar(0, 0));
  for (int frame = 0; frame < 3; ++frame) {
    Belts b = MakeBelts(3);
    s.Run(b.img0, b.img1, f0, f1, 1);
  }
  EXPECT_EQ(s.frameCount(), 3);
  int checked = 0;
  for (const auto& row : s.statusBuf()) {
    for (const auto& h : row) {
      ASSERT_EQ(h.size(), 3u);
      EXPECT_EQ(h[0].first, 2);
      checked += h[1].first == 1 && h[2].first == 1 ? 1 : 0;
    }
  }
  EXPECT_GE(checked, 50);
  std::vector<cv::Vec2f> dis;
  s.GetAveRowDis(dis);
  EXPECT_GE(RowsNear(dis, 3), 50);
  EXPECT_NEAR(f0.at<cv::Vec2f>(540, 30)[0], 3, 0.75);
}

TEST(DynamicSticherRun, MatchShiftedOutOfTheBeltFailsWithoutCorrelation) {
  DynamicSticher s;
  InitDefault(s);
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(0, 0)), f1(1080, 60, CV_32FC2, cv::Scalar(0, 0));
  Belts b = MakeBelts(3);
  s.Run(b.img0.clone(), b.img1.clone(), f0, f1, 1);
  auto& finals = Probe::finals(s);
  ASSERT_FALSE(finals[10].empty());
  finals[10][0].dis = cv::Vec2f(1000, 0);
  EXPECT_NO_THROW(s.Run(b.img0.clone(), b.img1.clone(), f0, f1, 1));
  const auto& h = s.statusBuf()[10][0];
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1], DynamicSticher::StatusEntry(0, 0.0f));
  // The failed check sends the row to re-matching, which finds the shift again.
  EXPECT_EQ(h[2].first, 2);
  ASSERT_EQ(finals[10].size(), 1u);
  EXPECT_NEAR(finals[10][0].dis[0], 3, 0.75);
}

TEST(DynamicSticherRun, MatchLeavingTheBeltOnOneSideIsCheckedOnItsInsidePart) {
  DynamicSticher s;
  InitDefault(s);
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(0, 0)), f1(1080, 60, CV_32FC2, cv::Scalar(0, 0));
  Belts b = MakeBelts(3);
  s.Run(b.img0.clone(), b.img1.clone(), f0, f1, 1);
  auto& finals = Probe::finals(s);
  ASSERT_FALSE(finals[10].empty());
  finals[10][0].rect = cv::Rect(0, 170, 60, 35);
  finals[10][0].dis = cv::Vec2f(3, 0);
  s.Run(b.img0.clone(), b.img1.clone(), f0, f1, 1);
  EXPECT_EQ(finals[10][0].rect, cv::Rect(0, 170, 57, 35));
  const auto& h = s.statusBuf()[10][0];
  EXPECT_EQ(h.back().first, 1);
  EXPECT_GT(h.back().second, 0.8f);
}

TEST(DynamicSticherRun, MultiResolutionRefinesOnTheHighResolutionBelts) {
  DynamicSticher s;
  InitDefault(s, cv::Mat(), cv::Mat(), false, 180, 3240);
  Belts hi = MakeBelts(6, 3240, 180);
  cv::Mat lo0, lo1;
  cv::resize(hi.img0, lo0, cv::Size(60, 1080), 0, 0, cv::INTER_AREA);
  cv::resize(hi.img1, lo1, cv::Size(60, 1080), 0, 0, cv::INTER_AREA);
  cv::Mat f0(1080, 60, CV_32FC2, cv::Scalar(0, 0)), f1(1080, 60, CV_32FC2, cv::Scalar(0, 0));
  s.Run(lo0, lo1, hi.img0, hi.img1, f0, f1, 0);
  std::vector<cv::Vec2f> dis;
  s.GetAveRowDis(dis);
  EXPECT_GE(RowsNear(dis, 2, 0.5f), 45);
}


// Status history and the rows chosen for re-matching.
class StatusHistoryTest : public FriendMatchTest {
 protected:
  using Entries = std::vector<int>;
  // One final match per listed row, its history holding the given status codes (score 0.9).
  void History(int row, const Entries& codes, cv::Vec2f dis = cv::Vec2f(20, 0)) {
    Probe::finals(s)[row] = {DynamicSticher::FinalMatch{cv::Rect(0, row * 17, 60, 35), dis, 0.9f}};
    std::deque<DynamicSticher::StatusEntry> h;
    for (int c : codes) h.emplace_back(c, 0.9f);
    Probe::status(s)[row] = {h};
  }
  std::vector<int> Marked() {
    std::vector<bool> flags(60, false);
    s.UpdateReCalcRowRangeUseStatusBuff(flags);
    std::vector<int> out;
    for (int r = 0; r < 60; ++r) {
      if (flags[r]) out.push_back(r);
    }
    return out;
  }
};

TEST_F(StatusHistoryTest, PushKeepsTheCapacity) {
  History(4, {2, 1, 1, 1, 1, 1, 1, 1, 1, 0});
  s.PushStatusFixedSize({3, 0.5f}, 4, 0);
  const auto& h = s.statusBuf()[4][0];
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h.front().first, 1);  // the oldest entry (2) is gone
  EXPECT_EQ(h.back(), DynamicSticher::StatusEntry(3, 0.5f));
  s.PushStatusFixedSize({3, 0.5f}, 4, 1);   // no such slot
  s.PushStatusFixedSize({3, 0.5f}, 60, 0);  // no such row
  s.PushStatusFixedSize({3, 0.5f}, -1, 0);
  EXPECT_EQ(s.statusBuf()[4].size(), 1u);
  EXPECT_EQ(s.statusBuf()[4][0].size(), 10u);
}

TEST_F(StatusHistoryTest, RowsMarkedFromTheirHistories) {
  struct Case {
    const char* what;
    Entries codes;
    bool isStatic;
    bool marked;
  };
  const std::vector<Case> cases = {
      {"last check failed", {2, 1, 0}, false, true},
      {"passed after an earlier failure", {2, 0, 1}, false, false},
      {"static, last three failed", {1, 1, 0, 0, 0}, true, true},
      {"static, two failures only", {1, 1, 1, 0, 0}, true, false},
      {"static, only two entries", {0, 0}, true, false},
      {"re-match failure is not a check failure", {2, 3}, false, false},
      {"no history", {}, false, false},
  };
  for (const Case& c : cases) {
    SetUp();
    Probe::frameCount(s) = 7;
    History(12, c.codes);
    if (c.codes.empty()) Probe::status(s)[12].clear();
    Probe::staticFlags(s)[12] = c.isStatic;
    EXPECT_EQ(Marked(), c.marked ? std::vector<int>{12} : std::vector<int>{}) << c.what;
  }
}

TEST_F(StatusHistoryTest, FullReMatchPeriod) {
  struct Case {
    int period, frameCount;
    bool full;
  };
  // A period that is not positive means never (it used to divide by zero).
  for (const Case& c : {Case{20, 20, true}, Case{20, 40, true}, Case{20, 21, false},
                        Case{0, 20, false}, Case{-5, 20, false}, Case{1, 3, true}}) {
    SetUp();
    Probe::fullReMatchPeriod(s) = c.period;
    Probe::frameCount(s) = c.frameCount;
    Probe::staticFlags(s)[7] = true;
    const std::vector<int> marked = Marked();
    EXPECT_EQ(marked.size(), c.full ? 59u : 0u) << c.period << " " << c.frameCount;
    EXPECT_EQ(std::count(marked.begin(), marked.end(), 7), 0) << "static rows are never marked";
  }
}

TEST_F(StatusHistoryTest, ExcludedAndInvalidRowsStayUnmarked) {
  Probe::frameCount(s) = 20;
  s.SetExcludedRange({cv::Vec2i(0, 40)});  // rows 0 and 1
  std::vector<bool> valid(60, true);
  valid[30] = false;
  History(30, {2, 0});
  s.SetValidRowFlags(valid);
  const std::vector<int> marked = Marked();
  EXPECT_EQ(marked.size(), 57u);
  for (int r : {0, 1, 30}) EXPECT_EQ(std::count(marked.begin(), marked.end(), r), 0) << r;
  s.SetValidRowFlags({});
  EXPECT_EQ(Marked().size(), 58u);
}

TEST_F(StatusHistoryTest, RangesAndHints) {
  // Marked rows 3, 4, 5 and 9 give two ranges.
  std::vector<bool> flags(60, false);
  for (int r : {3, 4, 5, 9}) flags[r] = true;
  s.UpdateReCalcRowRangePostProc(flags);
  EXPECT_EQ(s.reCalcRowRanges(), (std::vector<cv::Vec2i>{{3, 5}, {9, 9}}));
  EXPECT_EQ(s.reMatchRowDis().size(), 2u);

  struct Case {
    int first, last;  // the one disparity region
    int hintRow;      // -1: no hint
  };
  const std::vector<Case> cases = {{5, 15, 10},  {15, 25, 20}, {12, 14, 13}, {5, 25, 15}, {10, 20, 15},
                                   {21, 30, 20}, {0, 9, 10},   {0, 8, -1},   {22, 30, -1}};
  for (const Case& c : cases) {
    SetUp();
    for (int r = c.first; r <= c.last; ++r) History(r, {2}, cv::Vec2f(4, 1));
    std::vector<bool> range(60, false);
    for (int r = 10; r <= 20; ++r) range[r] = true;
    s.UpdateReCalcRowRangePostProc(range);
    ASSERT_EQ(s.reCalcRowRanges(), (std::vector<cv::Vec2i>{{10, 20}}));
    ASSERT_EQ(s.disRegions().size(), 1u);
    const auto& hints = s.reMatchRowDis()[0];
    if (c.hintRow < 0) {
      EXPECT_TRUE(hints.empty()) << c.first << ".." << c.last;
      continue;
    }
    ASSERT_EQ(hints.size(), 1u) << c.first << ".." << c.last;
    EXPECT_EQ(hints[0].row, c.hintRow) << c.first << ".." << c.last;
    EXPECT_EQ(hints[0].dis, cv::Vec2f(4, 1));
  }
}

// Re-match filtering on hand-built candidates. Pixel angle 0.1: consistent candidates differ
// by less than 29.6 px in the same direction; (-30, 0) never befriends (20, 0).
class ReMatchFilterTest : public StatusHistoryTest {
 protected:
  void SetUp() override {
    StatusHistoryTest::SetUp();
    Probe::possible(s).assign(60, {});
    Probe::ranges(s).clear();
    Probe::hints(s).clear();
  }
  // Rows 0..29 carry a booked match of (20, 0); the rows of `empty` have none and are skipped.
  void Book(const std::vector<int>& empty = {}) {
    for (int r = 0; r < 30; ++r) History(r, {2, 1});
    for (int r : empty) {
      Probe::finals(s)[r].clear();
      Probe::status(s)[r].clear();
      Probe::rowSkipFlags(s)[r] = true;
    }
  }
  void Candidates(int row, std::vector<MR> list) {
    for (MR& m : list) m.rect.y = row * 17;
    Probe::possible(s)[row] = std::move(list);
  }
  void Range(int first, int last, std::vector<DynamicSticher::ReMatchHint> hints = {}) {
    Probe::ranges(s).emplace_back(first, last);
    Probe::hints(s).push_back(std::move(hints));
  }
  void Filter() {
    Probe::PickWinners(s);
    s.FilterMatchesForReMatch();
  }
  float FinalDx(int row) const { return s.finalMatches()[row].at(0).dis[0]; }
  int LastCode(int row) const { return s.statusBuf()[row].at(0).back().first; }
  size_t HistoryLength(int row) const {
    return s.statusBuf()[row].empty() ? 0 : s.statusBuf()[row][0].size();
  }
};

TEST_F(ReMatchFilterTest, RangeWithoutFriendsKeepsItsMatches) {
  Book({12});
  Range(10, 12);
  Candidates(10, {Cand(21, 0)});
  Candidates(11, {Cand(-30, 0)});
  Candidates(12, {Cand(21, 0)});
  Filter();
  for (int r : {10, 11}) {
    EXPECT_FLOAT_EQ(FinalDx(r), 20) << r;
    EXPECT_EQ(HistoryLength(r), 3u) << r;
    EXPECT_EQ(LastCode(r), 3) << r;
  }
  EXPECT_TRUE(s.finalMatches()[12].empty());
  EXPECT_TRUE(s.statusBuf()[12].empty()) << "no history, no push";
  EXPECT_EQ(HistoryLength(9), 2u) << "rows outside the range get nothing";
}

TEST_F(ReMatchFilterTest, ChainsOfThreeRowsAreAccepted) {
  struct Case {
    int consistentRows;  // rows 10 .. 10 + n - 1 agree, the next row does not
    bool accepted;
  };
  for (const Case& c : {Case{3, true}, Case{2, false}}) {
    SetUp();
    Book();
    Range(10, 14);
    for (int r = 10; r < 10 + c.consistentRows; ++r) Candidates(r, {Cand(24, 0)});
    Candidates(10 + c.consistentRows, {Cand(-30, 0)});
    Filter();
    for (int r = 10; r < 10 + c.consistentRows; ++r) {
      EXPECT_FLOAT_EQ(FinalDx(r), c.accepted ? 24 : 20) << c.consistentRows << " row " << r;
      EXPECT_EQ(LastCode(r), c.accepted ? 2 : 3) << c.consistentRows << " row " << r;
    }
  }
}

TEST_F(ReMatchFilterTest, ReMatchedRowWithoutHistoryIsRevived) {
  Book({12});
  Range(10, 12);
  for (int r = 10; r <= 12; ++r) Candidates(r, {Cand(22, 0)});
  Filter();
  ASSERT_EQ(s.finalMatches()[12].size(), 1u);
  EXPECT_FLOAT_EQ(FinalDx(12), 22);
  EXPECT_FALSE(s.rowSkipFlags()[12]);
  ASSERT_EQ(s.statusBuf()[12].size(), 1u);
  EXPECT_EQ(s.statusBuf()[12][0].size(), 1u);
  EXPECT_EQ(LastCode(12), 2);
}

TEST_F(ReMatchFilterTest, ShortRangesFollowTheirHints) {
  struct Case {
    const char* what;
    std::vector<DynamicSticher::ReMatchHint> hints;
    float candidateDx;
    float expectedDx;
    int code;
  };
  const std::vector<Case> cases = {
      {"hint accepts the candidate", {{cv::Vec2f(20, 0), 10}}, 23, 23, 2},
      {"no hints", {}, 23, 20, 3},
      // A short hint accepts only candidates of about its own length.
      {"hint rejects every candidate", {{cv::Vec2f(2, 0), 10}}, 23, 20, 3},
  };
  for (const Case& c : cases) {
    SetUp();
    Book();
    Range(10, 10, c.hints);
    Candidates(10, {Cand(c.candidateDx, 0)});
    Filter();
    EXPECT_FLOAT_EQ(FinalDx(10), c.expectedDx) << c.what;
    EXPECT_EQ(LastCode(10), c.code) << c.what;
  }
}

TEST_F(ReMatchFilterTest, HintSeedsGrowChains) {
  Book();
  // Chains seeded by the rows' best candidates cannot grow (they disagree with each other), but
  // each row also offers a short candidate that agrees with the short hint.
  Range(10, 12, {{cv::Vec2f(3, 0), 11}});
  Candidates(10, {Cand(-30, 0, 0.9f), Cand(4, 0, 0.1f)});
  Candidates(11, {Cand(30, 0, 0.9f), Cand(4, 0, 0.1f)});
  Candidates(12, {Cand(-30, 0, 0.9f), Cand(4, 0, 0.1f)});
  Filter();
  for (int r = 10; r <= 12; ++r) {
    EXPECT_FLOAT_EQ(FinalDx(r), 4) << r;
    EXPECT_EQ(LastCode(r), 2) << r;
  }
}

TEST_F(ReMatchFilterTest, BookingDropsRegionsBelowTheMinimumSize) {
  struct Case {
    int minSize, rows;
    bool kept;
  };
  for (const Case& c : {Case{3, 3, true}, Case{3, 2, false}, Case{4, 3, false}}) {
    SetUp();
    s.SetMinDisRegionSize(c.minSize);
    for (int r = 40; r < 40 + c.rows; ++r) History(r, {2});
    Filter();
    for (int r = 40; r < 40 + c.rows; ++r) {
      EXPECT_EQ(s.finalMatches()[r].empty(), !c.kept) << c.minSize << " " << c.rows;
      EXPECT_EQ(s.statusBuf()[r].empty(), !c.kept);
      EXPECT_EQ(s.rowSkipFlags()[r], !c.kept);
    }
  }
}

TEST_F(ReMatchFilterTest, LowDisparityRegions) {
  struct Case {
    bool keep;
    float dx;
    bool kept;
  };
  for (const Case& c : {Case{true, 2.99f, true}, Case{false, 2.99f, false}, Case{false, 3.0f, true}}) {
    SetUp();
    Probe::keepLowDisRegions(s) = c.keep;
    for (int r = 40; r < 46; ++r) History(r, {2}, cv::Vec2f(c.dx, 0));
    Filter();
    EXPECT_EQ(s.finalMatches()[42].empty(), !c.kept) << c.keep << " " << c.dx;
  }
}

TEST_F(ReMatchFilterTest, WeakTextureMarksRowsOutsideTheRanges) {
  for (bool detail : {false, true}) {
    SetUp();
    Book();
    cv::Mat mask(1080, 60, CV_8U, cv::Scalar(detail ? 255 : 0));
    s.SetDetailMask(mask);
    s.SetFlagOfFilterMatchesInWeakTex(true, 10);
    Filter();
    // Without detail the long matches are weak: status 3, the final match stays.
    EXPECT_FLOAT_EQ(FinalDx(5), 20);
    EXPECT_EQ(HistoryLength(5), detail ? 2u : 3u);
    if (!detail) {
      EXPECT_EQ(LastCode(5), 3);
    }
  }
}

TEST_F(ReMatchFilterTest, StepsShareTheRowStatus) {
  Book();
  for (int r = 40; r <= 42; ++r) History(r, {2});
  Range(10, 12);
  for (int r = 10; r <= 12; ++r) Candidates(r, {Cand(24, 0)});
  Probe::PickWinners(s);
  std::vector<int> status(70, -1);
  status[40] = 3;  // kept: not in a range
  s.FilterMatchesForReMatchStep1(status);
  ASSERT_EQ(status.size(), 60u);
  EXPECT_EQ(status[40], 3);
  EXPECT_EQ(status[11], 2);
  EXPECT_EQ(status[5], -1);
  // The refinement between the steps reaches the final matches.
  Probe::winners(s)[11][0].dis = cv::Vec2f(24.5f, 0);
  s.FilterMatchesForReMatchStep2(status);
  EXPECT_FLOAT_EQ(FinalDx(11), 24.5f);
  EXPECT_EQ(LastCode(40), 3);
  EXPECT_EQ(HistoryLength(5), 2u);
}

// Visible belt regions restrict the block columns and the first final match of each row.
class CheckBoxesTest : public FriendMatchTest {
 protected:
  cv::Rect Fit(const cv::Rect& match, const cv::Vec2f& dis, const std::vector<cv::Rect>& regions,
               cv::Vec2f* disAfter = nullptr) {
    Probe::finals(s)[3] = {DynamicSticher::FinalMatch{match, dis, 0.7f}};
    s.SetValidBeltRegions(regions);
    s.UpdateCheckBoxesAndValidBoxFlags();
    if (disAfter != nullptr) *disAfter = s.finalMatches()[3][0].dis;
    EXPECT_FLOAT_EQ(s.finalMatches()[3][0].score, 0.7f);
    return s.finalMatches()[3][0].rect;
  }
};

TEST_F(CheckBoxesTest, NarrowRegionSnapsToBlockColumns) {
  Probe::finals(s)[3] = {DynamicSticher::FinalMatch{cv::Rect(0, 51, 60, 35), cv::Vec2f(2, 0), 1}};
  Probe::finals(s)[20] = {DynamicSticher::FinalMatch{cv::Rect(0, 340, 60, 35), cv::Vec2f(0, 0), 1}};
  // Height 300 reaches rows 0..17 only; width 30 of 8-pixel blocks: columns 3 to 5.
  s.SetValidBeltRegions({cv::Rect(20, 0, 30, 300)});
  s.UpdateCheckBoxesAndValidBoxFlags();
  EXPECT_EQ(s.validBeltRegions()[0], cv::Rect(24, 0, 24, 300));
  const std::vector<bool> expected{false, false, false, true, true, true, false, false};
  EXPECT_EQ(s.validBoxFlags()[3], expected);
  EXPECT_EQ(s.validBoxFlags()[20], std::vector<bool>(8, true)) << "row 20 lies below the region";
  EXPECT_EQ(s.blockMatchers()[0]->validBoxFlags()[3], expected);
}

TEST_F(CheckBoxesTest, FirstMatchFitsTheVisiblePart) {
  const cv::Rect narrow(20, 0, 30, 1080);  // snapped to x 24 .. 48
  struct Case {
    const char* what;
    cv::Rect match;
    cv::Vec2f dis;
    std::vector<cv::Rect> regions;
    cv::Rect expected;
    cv::Vec2f expectedDis;
  };
  const std::vector<Case> cases = {
      {"trimmed where the shifted part leaves the region", {0, 51, 60, 35}, {2, 0}, {narrow},
       {24, 51, 22, 35}, {2, 0}},
      {"inside: unchanged", {24, 51, 16, 35}, {2, 0}, {narrow}, {24, 51, 16, 35}, {2, 0}},
      {"beside the region: moved into it", {0, 51, 16, 35}, {2, 0}, {narrow}, {24, 51, 22, 35}, {2, 0}},
      {"shifted out of the region: the region, no disparity", {0, 51, 16, 35}, {30, 0}, {narrow},
       {24, 51, 24, 35}, {0, 0}},
      {"full-width region containing the row", {0, 51, 60, 35}, {2, 0}, {{0, 0, 60, 100}},
       {0, 51, 60, 35}, {2, 0}},
      {"full-width region not containing the row: passed over", {0, 51, 60, 35}, {2, 0},
       {{0, 60, 60, 100}}, {0, 51, 60, 35}, {2, 0}},
  };
  for (const Case& c : cases) {
    SetUp();
    cv::Vec2f dis;
    EXPECT_EQ(Fit(c.match, c.dis, c.regions, &dis), c.expected) << c.what;
    EXPECT_EQ(dis, c.expectedDis) << c.what;
  }
}

// Belts whose image 1 shows image 0 moved by dx; `band` rows of image 1 are black.
Belts MakeBandBelts(int dx, int bandTop, int bandBottom) {
  Belts b = MakeBelts(dx);
  b.img1.rowRange(bandTop, bandBottom).setTo(0);
  return b;
}

class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f0 = cv::Mat(1080, 60, CV_32FC2, cv::Scalar(0, 0));
    f1 = cv::Mat(1080, 60, CV_32FC2, cv::Scalar(0, 0));
  }
  // One sequence frame on copies: the stitcher blurs its inputs in place.
  void Frame(DynamicSticher& s, const Belts& b) {
    ASSERT_NO_THROW(s.Run(b.img0.clone(), b.img1.clone(), f0, f1, 1));
  }
  std::vector<cv::Vec2f> Dis(const DynamicSticher& s) const {
    std::vector<cv::Vec2f> dis;
    s.GetAveRowDis(dis);
    return dis;
  }
  cv::Mat f0, f1;
};

TEST_F(SequenceTest, StepChangeAtFrameFiveIsFollowed) {
  DynamicSticher s;
  InitDefault(s);
  const Belts before = MakeBelts(3), after = MakeBelts(7);
  for (int frame = 0; frame < 5; ++frame) Frame(s, before);
  EXPECT_GE(RowsNear(Dis(s), 3), 50);
  Frame(s, after);
  // The kept matches fail their check and are re-matched in the same frame.
  EXPECT_GE(RowsNear(Dis(s), 7), 50);
  int reMatched = 0;
  for (const auto& row : s.statusBuf()) {
    if (row.empty() || row[0].size() < 2) continue;
    const auto& h = row[0];
    reMatched += h[h.size() - 2].first == 0 && h.back().first == 2 ? 1 : 0;
  }
  EXPECT_GE(reMatched, 50);
  for (int frame = 6; frame < 9; ++frame) Frame(s, after);
  EXPECT_GE(RowsNear(Dis(s), 7), 50);
  // The flow of a sequence frame averages with the previous frame, which had the new shift too.
  EXPECT_NEAR(f0.at<cv::Vec2f>(540, 30)[0], 7, 0.75);
}

TEST_F(SequenceTest, BlackedOutBandHasNoDisparity) {
  DynamicSticher s;
  InitDefault(s);
  const Belts b = MakeBandBelts(3, 400, 600);
  for (int frame = 0; frame < 4; ++frame) Frame(s, b);
  const std::vector<cv::Vec2f> dis = Dis(s);
  // Block rows 25..32 (y 425..578) see only black in image 1.
  for (int r = 25; r <= 32; ++r) {
    EXPECT_TRUE(s.finalMatches()[r].empty()) << r;
    EXPECT_TRUE(s.rowSkipFlags()[r]) << r;
    EXPECT_EQ(dis[r], cv::Vec2f(0, 0)) << r;
  }
  int good = 0;
  for (int r = 0; r < 60; ++r) {
    if (r < 22 || r > 35) good += std::abs(dis[r][0] - 3) <= 0.75f ? 1 : 0;
  }
  EXPECT_GE(good, 40);
  // Pairs of skipped rows are not filled: the band has no flow.
  EXPECT_EQ(f0.at<cv::Vec2f>(500, 30), cv::Vec2f(0, 0));
  EXPECT_NEAR(f0.at<cv::Vec2f>(200, 30)[0], 3, 0.75);
}

TEST_F(SequenceTest, RowsThatKeepFailingAreCleared) {
  DynamicSticher s;
  InitDefault(s);
  const Belts good = MakeBelts(3), broken = MakeBandBelts(3, 400, 600);
  for (int frame = 0; frame < 3; ++frame) Frame(s, good);
  ASSERT_FALSE(s.finalMatches()[28].empty());
  // Checks fail (0) and re-matching finds nothing (3) on every broken frame; after three such
  // frames the run of failing rows is cleared.
  for (int frame = 3; frame < 6; ++frame) Frame(s, broken);
  ASSERT_FALSE(s.finalMatches()[28].empty());
  const auto& h = s.statusBuf()[28][0];
  ASSERT_GE(h.size(), 6u);
  EXPECT_EQ(std::vector<int>({h[h.size() - 6].first, h[h.size() - 5].first, h[h.size() - 4].first,
                              h[h.size() - 3].first, h[h.size() - 2].first, h.back().first}),
            (std::vector<int>{0, 3, 0, 3, 0, 3}));
  Frame(s, broken);
  for (int r = 25; r <= 32; ++r) {
    EXPECT_TRUE(s.finalMatches()[r].empty()) << r;
    EXPECT_TRUE(s.statusBuf()[r].empty()) << r;
    EXPECT_TRUE(s.rowSkipFlags()[r]) << r;
  }
  EXPECT_FALSE(s.finalMatches()[10].empty());
  EXPECT_GE(RowsNear(Dis(s), 3), 40);
}

TEST_F(SequenceTest, StaticRowsKeepTheirMatchesThroughTheFullReMatch) {
  for (bool detectStatic : {true, false}) {
    DynamicSticher s;
    s.Init(cv::Mat(), cv::Mat(), 0, 20, "", false, true, detectStatic, true, 60, 1080, 0, 0, 60, 7,
           kPixelAngle);
    const Belts b = MakeBelts(3);
    for (int frame = 0; frame <= 20; ++frame) Frame(s, b);  // the last one has frame count 20
    EXPECT_EQ(s.frameCount(), 21);
    int staticRows = 0, reSelected = 0;
    for (int r = 0; r < 60; ++r) {
      staticRows += s.staticRowFlags()[r] ? 1 : 0;
      if (!s.statusBuf()[r].empty()) reSelected += s.statusBuf()[r][0].back().first == 2 ? 1 : 0;
    }
    if (detectStatic) {
      EXPECT_GE(staticRows, 50);
      EXPECT_LE(reSelected, 60 - staticRows);
    } else {
      EXPECT_EQ(staticRows, 0);
      EXPECT_GE(reSelected, 50);
    }
    EXPECT_GE(RowsNear(Dis(s), 3), 50) << detectStatic;
  }
}

TEST_F(SequenceTest, MultiResolutionSequenceFollowsAStep) {
  DynamicSticher s;
  InitDefault(s, cv::Mat(), cv::Mat(), false, 180, 3240);
  auto frame = [&](int hiShift) {
    Belts hi = MakeBelts(hiShift, 3240, 180);
    cv::Mat lo0, lo1;
    cv::resize(hi.img0, lo0, cv::Size(60, 1080), 0, 0, cv::INTER_AREA);
    cv::resize(hi.img1, lo1, cv::Size(60, 1080), 0, 0, cv::INTER_AREA);
    ASSERT_NO_THROW(s.Run(lo0, lo1, hi.img0, hi.img1, f0, f1, 1));
  };
  for (int k = 0; k < 3; ++k) frame(6);
  EXPECT_GE(RowsNear(Dis(s), 2, 0.5f), 45);
  frame(12);
  EXPECT_GE(RowsNear(Dis(s), 4, 0.5f), 45);
  frame(12);
  EXPECT_GE(RowsNear(Dis(s), 4, 0.5f), 45);
}

TEST_F(SequenceTest, VisibleRegionsLimitTheCheck) {
  DynamicSticher s;
  InitDefault(s);
  const Belts b = MakeBelts(3);
  Frame(s, b);
  s.SetValidBeltRegions({cv::Rect(0, 0, 60, 540), cv::Rect(20, 540, 30, 540)});
  Frame(s, b);
  // Rows below y 540 match only inside the snapped columns 24 .. 48.
  const auto& m = s.finalMatches()[45];
  ASSERT_FALSE(m.empty());
  EXPECT_GE(m[0].rect.x, 24);
  EXPECT_LE(m[0].rect.x + m[0].rect.width, 48);
  EXPECT_EQ(s.validBoxFlags()[45][0], false);
  EXPECT_EQ(s.validBoxFlags()[10][0], true);
  EXPECT_GE(RowsNear(Dis(s), 3), 50);
}

}  // namespace
}  // namespace vlm
