// Tracking-frame steps on hand-built state: the verification of kept matches, the choice of rows
// to re-match with their seeds, giving up rows, the re-match purification and the growth and gap
// filling of match regions.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "dynamic_stitcher_peer.h"
#include "dynamic_stitcher_scene.h"

namespace vlm {
namespace stitcher_ostra {
namespace {

constexpr int kW = 600;
constexpr int kH = 1080;

// The default width of 255 is three blocks of 85. The rectangle stays at y 0, so the row of such a
// match comes from the slot a test stores it in.
matchedRect M(float dx, float dy = 0.f, float score = 0.85f, float weight = 0.5f, int width = 255) {
  matchedRect m;
  m.rect = cv::Rect(0, 0, width, 35);
  m.dis = cv::Vec2f(dx, dy);
  m.score = score;
  m.weight = weight;
  return m;
}

std::deque<blockStatus> History(std::initializer_list<int> oldestFirst) {
  std::deque<blockStatus> h;
  for (int code : oldestFirst) h.emplace_back(code, 0.9f);
  return h;
}

// Each test calls single steps of the stitcher through the peer, so it has to set up the kept
// matches, the status history and the row ranges those steps read. The peer is built from s and
// must be declared after it.
class DynamicStitcherTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat none;
    s.init(none, none, 0, 20, kW, kH, {}, "");  // blockWidth 85, rowStep 17, blockHeight 35
    p.frameCount() = 1;                          // a tracking frame, not one of the periodic ones
  }
  // Image 1 shows image 0 shifted right by dx.
  void Strips(int dx) {
    scene.frame(static_cast<float>(dx), &p.img0(), &p.img1());
  }
  cv::Rect Block(int row, int x, int width = 85) const { return cv::Rect(x, row * 17, width, 35); }
  // Row r keeps (rect, dis) with a one-entry history.
  void Keep(int r, cv::Rect rect, cv::Vec2f dis, float score = 0.95f) {
    // A match and its status column are stored together. statusRing is indexed by row, then by
    // column: column 0 belongs to the kept match, column 1 to a second match.
    p.mergedPtDis()[r] = {{rect, dis, score}};
    p.statusRing()[r] = {History({2})};
  }
  void KeepRows(int first, int last, float dx) {
    for (int r = first; r <= last; ++r) Keep(r, Block(r, 0, 255), cv::Vec2f(dx, 0));
  }

  testing::SeamScene scene{cv::Size(kW, kH), 3};
  DynamicStitcher s;
  DynamicStitcherTestPeer p{s};
};

// A half-pixel displacement is checked at a whole-pixel place, ties going to the even neighbour:
// 3.5 and 4.5 both become 4, and 2.5 becomes 2. The last case has a true shift of 3, so rounding
// 3.5 to 4 lands one pixel off and must fail.
TEST_F(DynamicStitcherTracking, CheckRoundsHalvesToEven) {
  struct Case {
    float dx;
    int trueShift;
    int status;
  };
  // Unblurred noise, so that a check one pixel off fails.
  cv::Mat noise(kH, kW + 20, CV_8U);
  testing::SeamScene::fillNoise(noise, cv::Range(0, kH), 8);
  for (const Case c : {Case{3.5f, 4, 1}, Case{4.5f, 4, 1}, Case{2.5f, 2, 1}, Case{3.5f, 3, 0}}) {
    SCOPED_TRACE(c.dx);
    p.img0() = noise(cv::Rect(10, 0, kW, kH)).clone();
    p.img1() = noise(cv::Rect(10 - c.trueShift, 0, kW, kH)).clone();
    Keep(30, Block(30, 170), cv::Vec2f(c.dx, 0));
    p.checkImage2();
    const blockStatus st = p.statusRing()[30][0].back();
    EXPECT_EQ(st.first, c.status);
    EXPECT_EQ(p.mergedPtDis()[30][0].rect, Block(30, 170)) << "an inner block is not clipped";
    EXPECT_FLOAT_EQ(p.mergedPtDis()[30][0].score, st.second);
    if (c.status == 1) {
      EXPECT_GT(st.second, 0.99f);
    }
  }
}

// The kept rectangle itself shrinks when part of the shifted block leaves the strip. A block at x
// 515 ends at 600, so dx 5 pushes columns 595 to 599 out and 80 stay. At x 0 and dx -5 the first
// five columns go, which moves the kept x to 5.
TEST_F(DynamicStitcherTracking, BlocksAtTheEdgeAreClippedAndOutsideOnesFail) {
  struct Case {
    float dx;
    cv::Rect kept;
    int status;
  };
  const Case cases[] = {
      {5.f, Block(20, 515, 80), 1},   // five columns lost at the right edge, from then on
      {-5.f, Block(20, 5, 80), 1},    // and at the left edge
      {100.f, Block(20, 0, 0), 0},    // shifted wholly out: fails without a correlation
      {-700.f, Block(20, 0, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    // The shifts 100 and -700 exceed the margin of the scene's texture, so those cases use strips
    // cut at 5; a block that lies wholly outside never depends on their content.
    Strips(static_cast<int>(std::fabs(c.dx)) == 5 ? static_cast<int>(c.dx) : 5);
    const int x = c.dx > 0 ? 515 : 0;
    Keep(20, Block(20, x), cv::Vec2f(c.dx, 0));
    // OpenCV throws when a sub-matrix reaches past its image, so a block shifted wholly out has to
    // be caught before one is taken.
    EXPECT_NO_THROW(p.checkImage2());
    const blockStatus st = p.statusRing()[20][0].back();
    EXPECT_EQ(st.first, c.status);
    if (c.status == 0) {
      EXPECT_FLOAT_EQ(st.second, 0.f);
      EXPECT_EQ(p.mergedPtDis()[20][0].rect.width, 0);
    } else {
      EXPECT_EQ(p.mergedPtDis()[20][0].rect, c.kept);
    }
  }
}

TEST_F(DynamicStitcherTracking, ThresholdIsStrictAndADropGivesStatusFour) {
  Strips(4);
  const cv::Rect t = Block(30, 170);
  int status = -1;
  float score = 0.f;
  // The first call measures the correlation at the true shift. The second passes that very value
  // as the threshold, so that the two are exactly equal.
  p.checkMatchImpl(t, t + cv::Point(4, 0), 0.8f, status, score, 0);
  ASSERT_EQ(status, 1);
  p.checkMatchImpl(t, t + cv::Point(4, 0), score, status, score, 0);
  EXPECT_EQ(status, 0) << "a correlation equal to the threshold fails";

  // The kept score exceeds the new one by 0.09 (like 0.95 and 0.86) or by 0.07 (0.95 and 0.88).
  struct Case {
    float above;
    int status;
  };
  // The two cases bracket the allowed drop, which lies between 0.07 and 0.09. The strips are exact
  // copies, so the kept score may go above 1 here; the difference is what decides.
  for (const Case c : {Case{0.09f, 4}, Case{0.07f, 1}}) {
    SCOPED_TRACE(c.above);
    Keep(30, t, cv::Vec2f(4, 0), score + c.above);
    p.checkImage2();
    EXPECT_EQ(p.statusRing()[30][0].back().first, c.status);
    EXPECT_EQ(p.reCalcRowRanges().size(), c.status == 4 ? 1u : 0u) << "a drop is re-matched";
  }
}

TEST_F(DynamicStitcherTracking, SecondMatchIsCheckedIntoItsOwnColumn) {
  Strips(4);
  Keep(30, Block(30, 0), cv::Vec2f(4, 0));
  matchedRect second = M(4, 0, 0.95f, 0.7f, 85);
  second.rect = Block(30, 340);
  p.secondMatches()[30] = {second};
  ASSERT_EQ(p.statusRing()[30].size(), 1u);  // the column the second match lacks is added
  p.checkImage2();
  ASSERT_EQ(p.statusRing()[30].size(), 2u);
  EXPECT_EQ(p.statusRing()[30][1].back().first, 1);
  EXPECT_FLOAT_EQ(p.secondMatches()[30][0].weight, 0.f);
  EXPECT_GT(p.secondMatches()[30][0].score, 0.99f);
}

TEST_F(DynamicStitcherTracking, ReMatchTakesTheListedRowsOneTaskEach) {
  p.reCalcRowRanges() = {{3, 5}, {10, 10}};
  EXPECT_EQ(p.reMatchRowList(), (std::vector<int>{3, 4, 5, 10}));
  for (int k = 0; k < 6; ++k) {
    // With 4 rows over 6 tasks, tasks 0 to 3 take one row each, and tasks 4 and 5 get an empty
    // share whose ends are equal.
    const cv::Vec2i share = DynamicStitcherTestPeer::taskRows(k, 4, 6);
    EXPECT_EQ(share[1] - share[0], k < 4 ? 1 : 0) << "task " << k;
  }
  Strips(7);
  cv::GaussianBlur(p.img0(), p.img0(), cv::Size(5, 5), 1.0);
  cv::GaussianBlur(p.img1(), p.img1(), cv::Size(5, 5), 1.0);
  p.texMask() = cv::Mat(kH, kW, CV_8U, cv::Scalar(255));
  p.calcBlockTexRichness();
  p.reCalcRangeSeeds().assign(2, {});
  p.reMatchImage();
  for (int r = 0; r < 60; ++r) {
    const bool listed = (r >= 3 && r <= 5) || r == 10;
    EXPECT_EQ(!p.possibleMatches()[r].empty(), listed) << "row " << r;
  }
  // The three-row range is re-established by its chain.
  for (int r = 3; r <= 5; ++r) {
    // Rows 3 to 5 are just long enough for a chain of three. Row 10 stands alone, and nothing is
    // asserted about its merged match.
    ASSERT_EQ(p.mergedPtDis()[r].size(), 1u) << "row " << r;
    EXPECT_NEAR(p.mergedPtDis()[r][0].dis[0], 7.f, 0.25);
  }

  // No ranges: nothing is matched, the kept matches are still rebuilt.
  p.reCalcRowRanges().clear();
  p.possibleMatches().assign(60, {});
  KeepRows(20, 24, 9);
  p.reMatchImage();
  for (int r = 0; r < 60; ++r) EXPECT_TRUE(p.possibleMatches()[r].empty());
  for (int r = 20; r <= 24; ++r) {
    ASSERT_EQ(p.matches()[r].size(), 1u);
    EXPECT_FLOAT_EQ(p.matches()[r][0].weight, 2.f);
  }
}

// A row fails when a column holds three statuses of 3 among its newest ones: a 0 in between is
// passed over, a 1 ends the count. Failed rows are dropped in runs of three or more neighbours,
// and a run is closed by a following row that has not failed, which is why rows 57 to 59 stay.
TEST_F(DynamicStitcherTracking, FailedRowsAreGivenUpOnlyInRunsOfThree) {
  struct Case {
    std::initializer_list<int> history;  // oldest first
    std::vector<int> rows;
    bool givenUp;
  };
  const Case cases[] = {
      {{2, 3, 3, 0, 3}, {10, 11, 12}, true},  // newest first 3, 0, 3, 3: three failures
      {{2, 3, 1, 3, 3}, {10, 11, 12}, false}, // newest first 3, 3, 1, 3: two
      {{3, 3, 3}, {10, 11, 13}, false},
      {{3, 3, 3}, {57, 58, 59}, false},       // a run still open at the last row
      {{3, 3, 3}, {5, 6, 7, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rows));
    for (int r = 0; r < 60; ++r) {
      p.statusRing()[r].clear();
      p.mergedPtDis()[r].clear();
      p.noMatchRows()[r] = false;
    }
    for (int r : c.rows) {
      Keep(r, Block(r, 0), cv::Vec2f(5, 0));
      p.statusRing()[r] = {History({1}), History(c.history)};  // any column may count
      p.secondMatches()[r] = {M(15)};
    }
    p.clearRematchFailedRow();
    for (int r : c.rows) {
      EXPECT_EQ(p.mergedPtDis()[r].empty(), c.givenUp) << "row " << r;
      EXPECT_EQ(p.statusRing()[r].empty(), c.givenUp) << "row " << r;
      EXPECT_EQ(p.secondMatches()[r].empty(), c.givenUp) << "row " << r;
      EXPECT_EQ(p.noMatchRows()[r], c.givenUp) << "row " << r;
    }
  }
}

// The newest status of each column is what counts, and 0 or 4 there asks for a re-match. A frame
// number that is a multiple of a positive interval also adds the rows that are not static, here
// the single range 30 to 59; an interval of 0 or less switches this off.
TEST_F(DynamicStitcherTracking, RowsAreSelectedByTheirNewestStatusAndPeriodically) {
  struct Case {
    int frame, interval;
    bool periodic;
  };
  for (const Case c : {Case{1, 20, false}, Case{20, 20, true}, Case{40, 20, true},
                       Case{20, 0, false}, Case{20, -3, false}, Case{7, 7, true}}) {
    SCOPED_TRACE(::testing::Message() << c.frame << " / " << c.interval);
    p.frameCount() = c.frame;
    p.reMatchInterval() = c.interval;
    for (int r = 0; r < 60; ++r) {
      KeepRows(r, r, 5);
      p.statusRing()[r][0] = History({2, 1});
      p.staticRows()[r] = r < 30;
    }
    p.statusRing()[3][0] = History({1, 0});
    // Row 4 is chosen for its second column although the first ends in 1, and this joins rows 3, 4
    // and 5 into one range. Row 9 stays out because its 0 is older than its 1.
    p.statusRing()[4] = {History({1}), History({1, 4})};
    p.statusRing()[5][0] = History({4});
    p.statusRing()[8][0] = History({0});
    p.statusRing()[9][0] = History({0, 1});
    p.updateReCalcRowRange3();
    std::vector<cv::Vec2i> want{{3, 5}, {8, 8}};
    if (c.periodic) want.emplace_back(30, 59);
    EXPECT_EQ(p.reCalcRowRanges(), want);
    EXPECT_EQ(p.reCalcRangeSeeds().size(), want.size());
  }
}

// The range is rows 3 to 5. A region reaching in from above (0 to 4) seeds row 3, one running on
// below (4 to 12) seeds row 5, and one that covers the range or lies inside it seeds row 4. A
// region that just touches the range seeds the nearest row: ending at 2 gives 3, starting at 6
// gives 5. Starting at 7 leaves a gap and gives no seed.
TEST_F(DynamicStitcherTracking, SeedsOfARangeFromTheRegionsInAndBesideIt) {
  struct Case {
    int first, last;  // the region
    int seedRow;      // -1: no seed
  };
  const Case cases[] = {{0, 9, 4}, {3, 4, 4}, {4, 12, 5}, {0, 4, 3},
                        {4, 4, 4}, {6, 9, 5}, {0, 2, 3}, {7, 9, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last);
    for (int r = 0; r < 60; ++r) {
      p.mergedPtDis()[r].clear();
      p.statusRing()[r].clear();
    }
    KeepRows(c.first, c.last, 20);
    std::vector<bool> rows(60, false);
    rows[3] = rows[4] = rows[5] = true;
    p.updateReCalcRowRange2(rows);
    ASSERT_EQ(p.reCalcRowRanges(), (std::vector<cv::Vec2i>{{3, 5}}));
    ASSERT_EQ(p.disRegions().size(), 1u);
    ASSERT_EQ(p.reCalcRangeSeeds().size(), 1u);
    if (c.seedRow < 0) {
      EXPECT_TRUE(p.reCalcRangeSeeds()[0].empty());
      continue;
    }
    ASSERT_EQ(p.reCalcRangeSeeds()[0].size(), 1u);
    EXPECT_EQ(p.reCalcRangeSeeds()[0][0].row, c.seedRow);
    EXPECT_FLOAT_EQ(p.reCalcRangeSeeds()[0][0].dis[0], 20.f);
  }
}

// Three candidates at 20, 20.2 and 20.4 chain over rows 3 to 5 and replace the old 12 with status
// 2. With two the chain is too short: all three rows push 3 and keep 12, even rows 3 and 4, which
// did have a candidate.
TEST_F(DynamicStitcherTracking, PurificationKeepsChainsOfThreeRows) {
  struct Case {
    int candidateRows;  // rows 3.. with a fresh candidate at dx 20
    int status;         // what rows 3..5 push
  };
  for (const Case c : {Case{3, 2}, Case{2, 3}}) {
    SCOPED_TRACE(c.candidateRows);
    p.possibleMatches().assign(60, {});
    for (int r = 0; r < 60; ++r) {
      p.mergedPtDis()[r].clear();
      p.statusRing()[r].clear();
    }
    KeepRows(3, 5, 12);  // the old matches
    p.reCalcRowRanges() = {{3, 5}};
    p.reCalcRangeSeeds() = {{}};
    p.updateSuccMatches(std::vector<bool>(60, true));
    for (int r = 3; r <= 5; ++r) {
      p.matches()[r].clear();
      if (r < 3 + c.candidateRows) {
        p.possibleMatches()[r] = {M(20.f + 0.2f * (r - 3))};
        p.matches()[r] = p.possibleMatches()[r];
      }
    }
    p.pureMatchesForReMatch();
    for (int r = 3; r <= 5; ++r) {
      ASSERT_EQ(p.statusRing()[r].size(), 1u) << "row " << r;
      EXPECT_EQ(p.statusRing()[r][0].back().first, c.status) << "row " << r;
      EXPECT_NEAR(p.mergedPtDis()[r][0].dis[0], c.status == 2 ? 20.f : 12.f, 0.5) << "row " << r;
    }
  }
}

// A range of one row cannot build a chain of three by itself, so the seed decides. Candidate 21
// lies 1 from the seed 20, while -30 lies 50 away and loses despite its weight of 0.9 against 0.5.
TEST_F(DynamicStitcherTracking, ShortRangeTakesTheBestCandidateOverItsSeeds) {
  KeepRows(0, 7, 20);
  KeepRows(9, 12, 20);
  Keep(8, Block(8, 0, 255), cv::Vec2f(45, 0));
  p.reCalcRowRanges() = {{8, 8}};
  p.reCalcRangeSeeds() = {{rangeSeed{cv::Vec2f(20, 0), 8}}};
  p.updateSuccMatches(std::vector<bool>(60, true));
  p.possibleMatches()[8] = {M(-30, 0, 0.85f, 0.9f), M(21, 0, 0.85f, 0.5f)};
  p.matches()[8] = {p.possibleMatches()[8][0]};
  p.pureMatchesForReMatch();
  ASSERT_EQ(p.mergedPtDis()[8].size(), 1u);
  EXPECT_FLOAT_EQ(p.mergedPtDis()[8][0].dis[0], 21.f);
  EXPECT_EQ(p.statusRing()[8][0].back().first, 2);
  for (int r : {0, 7, 9, 12}) EXPECT_EQ(p.statusRing()[r][0].size(), 1u) << "untouched row " << r;

  // A row that lost everything and finds nothing pushes nothing; no empty column is left.
  p.statusRing()[30].clear();
  // Row 31 lies outside the range being re-matched, so the removal of empty columns covers other
  // rows as well.
  p.statusRing()[31] = {History({2}), {}};
  p.reCalcRowRanges() = {{30, 30}};
  p.reCalcRangeSeeds() = {{}};
  p.updateSuccMatches(std::vector<bool>(60, true));
  p.pureMatchesForReMatch();
  EXPECT_TRUE(p.statusRing()[30].empty());
  EXPECT_EQ(p.statusRing()[31].size(), 1u);

  // A failed row that holds a second match but no column for it gets the column first.
  p.secondMatchSwitch() = false;
  KeepRows(39, 41, 20);
  for (int r = 39; r <= 41; ++r) p.secondMatches()[r] = {M(35)};
  p.reCalcRowRanges() = {{40, 40}};
  p.reCalcRangeSeeds() = {{}};
  p.updateSuccMatches(std::vector<bool>(60, true));
  p.pureMatchesForReMatch();
  ASSERT_EQ(p.statusRing()[40].size(), 2u);
  EXPECT_EQ(p.statusRing()[40][0].back().first, 3);
  EXPECT_EQ(p.statusRing()[40][1].back().first, 3);
}

TEST_F(DynamicStitcherTracking, ExpansionCandidateFitsTheRegionDisplacement) {
  struct Case {
    cv::Vec2f candidate;
    bool taken;
  };
  const Case cases[] = {{{23.5f, 0}, false}, {{20, 2.5f}, false}, {{22.5f, -1.5f}, true}};
  for (const Case& c : cases) {
    p.possibleMatches()[10] = {M(c.candidate[0], c.candidate[1], 0.85f, 0.6f)};
    matchedRect out;
    p.pureMatchesForExpandDisregion(10, cv::Vec2f(20, 0), out);
    EXPECT_EQ(out.rect.width > 0, c.taken) << c.candidate;
  }
  // Half the old weight, half the mean of length similarity and direction.
  matchedRect out;
  // This reuses the candidate that the last case left in row 10, (22.5, -1.5), so the order of the
  // table matters. With m about 22.55 the length similarity is 0.985 and the direction 0.998,
  // which gives 0.3 + 0.496, about 0.796.
  p.pureMatchesForExpandDisregion(10, cv::Vec2f(20, 0), out);
  const double m = std::hypot(22.5, 1.5);
  const double want = 0.5 * 0.6 + 0.5 * (0.5 * (1 - (m - 20) / 170) + 0.5 * (22.5 * 20 / 20 / m));
  EXPECT_NEAR(out.weight, want, 1e-5);
}

// The region of rows 5 to 9 grows down into row 10 and stops at 11, and grows up into row 4 and
// stops at 3. Row 2 also has a fitting candidate, but growth does not jump over the full row 3.
TEST_F(DynamicStitcherTracking, RegionsGrowIntoFreeSlots) {
  for (int r = 5; r <= 9; ++r) p.matches()[r] = {M(20)};
  p.possibleMatches()[10] = {M(20.5f)};
  p.possibleMatches()[11] = {M(20.5f)};
  p.possibleMatches()[4] = {M(20.5f)};
  p.possibleMatches()[3] = {M(20.5f)};
  p.possibleMatches()[2] = {M(20.5f)};
  p.matches()[10] = {M(-60)};                 // rowStates 3: replaced
  p.matches()[11] = {M(21.5f)};               // within 2 of the candidate: growth ends
  p.matches()[4] = {M(-70)};                  // rowStates -1: keeps its match
  p.matches()[3] = {M(90)};                   // full: growth ends
  p.secondMatches()[3] = {M(-90)};
  std::vector<int> states(60, -1);
  states[10] = 3;
  p.expandDisRegionWithSecondMatches(states);
  ASSERT_EQ(p.matches()[10].size(), 1u);
  EXPECT_FLOAT_EQ(p.matches()[10][0].dis[0], 20.5f);
  EXPECT_TRUE(p.secondMatches()[10].empty());
  EXPECT_EQ(states[10], 2);
  EXPECT_EQ(p.matches()[11].size(), 1u);
  EXPECT_TRUE(p.secondMatches()[11].empty());
  EXPECT_FLOAT_EQ(p.matches()[4][0].dis[0], -70.f);
  ASSERT_EQ(p.secondMatches()[4].size(), 1u);
  EXPECT_FLOAT_EQ(p.secondMatches()[4][0].dis[0], 20.5f);
  EXPECT_EQ(states[4], -1);
  EXPECT_EQ(p.secondMatches()[3].size(), 1u);
  EXPECT_FLOAT_EQ(p.secondMatches()[3][0].dis[0], -90.f);
  EXPECT_TRUE(p.matches()[2].empty());
}

// The gap row is filled between regions at 20 and 23.5, but not at 20 and 24, and not across two
// rows. The candidate 21.75 is halfway between 20 and 23.5, 1.75 from either.
TEST_F(DynamicStitcherTracking, SingleRowGapBetweenAgreeingRegionsIsFilled) {
  struct Case {
    int secondFirst;
    float secondDx;
    bool filled;
  };
  for (const Case c : {Case{11, 23.5f, true}, Case{11, 24.f, false}, Case{12, 23.5f, false}}) {
    SCOPED_TRACE(::testing::Message() << c.secondFirst << " / " << c.secondDx);
    p.matches().assign(60, {});
    p.secondMatches().assign(60, {});
    p.possibleMatches().assign(60, {});
    for (int r = 5; r <= 9; ++r) p.matches()[r] = {M(20)};
    for (int r = c.secondFirst; r <= 14; ++r) p.matches()[r] = {M(c.secondDx)};
    p.possibleMatches()[10] = {M(21.75f)};
    // When the second region starts at 12, rows 10 and 11 are both open. Both have a candidate, so
    // the gap does not stay open for want of one.
    p.possibleMatches()[11] = {M(21.75f)};
    std::vector<int> states(60, -1);
    p.expandDisRegionWithSecondMatches2(states);
    EXPECT_EQ(!p.matches()[10].empty(), c.filled);
    EXPECT_EQ(states[10], c.filled ? 2 : -1);
  }

  // A full gap row: the weaker entry makes room, the match on equal values.
  struct Full {
    int matchWidth, secondWidth;
    float matchDx, secondDx;  // what the row holds afterwards
  };
  // Scores and weights are equal, so the width decides: 500 against 100 drops the second match and
  // keeps 90. At 100 each, the match goes and -50 stays.
  for (const Full f : {Full{500, 100, 90, 21.75f}, Full{100, 100, 21.75f, -50}}) {
    SCOPED_TRACE(f.matchWidth);
    p.matches().assign(60, {});
    p.secondMatches().assign(60, {});
    for (int r = 5; r <= 9; ++r) p.matches()[r] = {M(20)};
    for (int r = 11; r <= 14; ++r) p.matches()[r] = {M(23.5f)};
    p.possibleMatches()[10] = {M(21.75f)};
    p.matches()[10] = {M(90, 0, 0.9f, 0.5f, f.matchWidth)};
    p.secondMatches()[10] = {M(-50, 0, 0.9f, 0.5f, f.secondWidth)};
    std::vector<int> states(60, -1);
    p.expandDisRegionWithSecondMatches2(states);
    EXPECT_FLOAT_EQ(p.matches()[10][0].dis[0], f.matchDx);
    EXPECT_FLOAT_EQ(p.secondMatches()[10][0].dis[0], f.secondDx);
  }
}

}  // namespace
}  // namespace stitcher_ostra
}  // namespace vlm
