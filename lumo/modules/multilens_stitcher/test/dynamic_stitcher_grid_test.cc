// Set-up of the seam tracker: grid, valid spans, the task split, the guards of run, the status
// history, texture counts and static rows.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "dynamic_stitcher_peer.h"
#include "textured_pair.h"

namespace vlm {
namespace stitcher_ostra {
namespace {

// A remap table that is valid (smooth, inside (0, 1)) left of `validTo0` in image 0's map and
// right of `validFrom1` in image 1's map, (0, 0) elsewhere.
cv::Mat MakeMap(cv::Size size, int from, int to) {
  // Columns from `from` up to but not including `to` are filled. The 0.1 offset keeps even x = 0
  // above zero and the last pixel below 0.9; at width 600, x = 300 gives 0.1 + 0.8 * 300 / 600 =
  // 0.5.
  cv::Mat map(size, CV_32FC2, cv::Scalar(0, 0));
  for (int y = 0; y < size.height; ++y) {
    for (int x = from; x < to; ++x) {
      map.at<cv::Vec2f>(y, x) =
          cv::Vec2f(0.1f + 0.8f * x / size.width, 0.1f + 0.8f * y / size.height);
    }
  }
  return map;
}

std::vector<int> Xs(const std::vector<cv::Rect>& rects) {
  std::vector<int> xs;
  for (const cv::Rect& r : rects) xs.push_back(r.x);
  return xs;
}

TEST(DynamicStitcherGrid, SizesFollowTheStrip) {
  DynamicStitcher s;
  DynamicStitcherTestPeer p(s);
  cv::Mat none;
  s.init(none, none, 0, 20, 600, 1080, {}, "seam");
  EXPECT_EQ(p.rowStep(), 17);
  EXPECT_EQ(p.blockHeight(), 35);
  EXPECT_EQ(p.searchHeight(), 52);
  EXPECT_EQ(p.blockWidth(), 85);
  EXPECT_EQ(p.searchWidth(), 600);
  EXPECT_EQ(p.colNum(), 8);
  EXPECT_EQ(p.smallFlow().size(), cv::Size(60, 108));
  ASSERT_EQ(p.templRects().size(), 60u);
  // Empty maps: every row valid over the full width, 7 blocks and one flush with the right edge.
  for (int r = 0; r < 60; ++r) {
    // Seven blocks of 85 end at 595 and leave 5 of the 600 columns uncovered, so the eighth starts
    // at 600 - 85 = 515 and overlaps the seventh by 80.
    EXPECT_EQ(Xs(p.templRects()[r]), (std::vector<int>{0, 85, 170, 255, 340, 425, 510, 515}));
    EXPECT_EQ(p.noBlackRects0()[r], cv::Rect(0, r * 17, 600, 35));
    EXPECT_EQ(p.noBlackRects1()[r], cv::Rect(0, r * 17, 600, 35));
    ASSERT_EQ(p.searchRects()[r].size(), 8u);
    // A quarter block above and below, clipped at the strip's top.
    const int top = std::max(r * 17 - 8, 0);
    // Row 0 would start at -8, so it is cut to y 0 and keeps 44 of the 52 lines; row 1 starts at 9
    // with the full height. The last row ends at 1047, inside the strip, so nothing is clipped at
    // the bottom.
    EXPECT_EQ(p.searchRects()[r][0], cv::Rect(0, top, 600, r * 17 - 8 + 52 - top));
  }
  EXPECT_EQ(p.matchers().size(), 6u);
}

TEST(DynamicStitcherGrid, ValidSpansFromTheStripMaps) {
  struct Case {
    const char* what;
    int from0, to0, from1, to1;
    std::vector<int> blocks;
    int searchX;
  };
  // With image 0 valid up to 300, the block at 255 stays although it reaches 340, because it
  // starts inside the span; the one at 340 goes. Image 1's span moves the search area instead,
  // which starts one block width before the first valid column.
  const Case cases[] = {
      {"image 0 valid to x = 300", 0, 300, 0, 600, {0, 85, 170, 255}, 0},
      {"both full width", 0, 600, 0, 600, {0, 85, 170, 255, 340, 425, 510, 515}, 0},
      {"image 1 valid from x = 200",
       0,
       600,
       200,
       600,
       {0, 85, 170, 255, 340, 425, 510, 515},
       200 - 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicStitcher s;
    DynamicStitcherTestPeer p(s);
    cv::Mat map0 = MakeMap(cv::Size(600, 1080), c.from0, c.to0);
    cv::Mat map1 = MakeMap(cv::Size(600, 1080), c.from1, c.to1);
    s.init(map0, map1, 0, 20, 600, 1080, {}, "");
    for (int r = 0; r < 60; ++r) {
      EXPECT_EQ(Xs(p.templRects()[r]), c.blocks) << "row " << r;
      EXPECT_NEAR(p.searchRects()[r][0].x, c.searchX, 2) << "row " << r;
      EXPECT_EQ(p.searchRects()[r][0].x + p.searchRects()[r][0].width, 600);
    }
  }
}

TEST(DynamicStitcherGrid, MapsThatAreNoRemapTablesCountAsAbsent) {
  struct Case {
    const char* what;
    cv::Mat map0;
    std::vector<int> blocks;
  };
  const std::vector<int> full{0, 85, 170, 255, 340, 425, 510, 515};
  const Case cases[] = {
      {"one-channel map", cv::Mat(1080, 600, CV_32FC1, cv::Scalar(0.5)), full},
      {"a single column", cv::Mat(1080, 1, CV_32FC2, cv::Scalar(0.5, 0.5)), full},
      // Fewer rows than the strip: the rows beyond the map are not read.
      {"half as many rows", MakeMap(cv::Size(600, 540), 0, 300), {0, 85, 170, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicStitcher s;
    DynamicStitcherTestPeer p(s);
    cv::Mat map0 = c.map0, map1 = MakeMap(cv::Size(600, 1080), 0, 600);
    s.init(map0, map1, 0, 20, 600, 1080, {}, "");
    // Row 0 lies inside the 540-line map and loses the blocks from 340 on, while row 59 starts at
    // y 59 * 17 = 1003, past the map's end, and so gets all eight.
    EXPECT_EQ(Xs(p.templRects()[0]), c.blocks);
    EXPECT_EQ(p.templRects()[59].size(), 8u);  // below the short map: nothing limits the row
  }
}

TEST(DynamicStitcherGrid, SecondInitStartsOver) {
  DynamicStitcher s;
  DynamicStitcherTestPeer p(s);
  cv::Mat none;
  s.init(none, none, 0, 20, 600, 1080, {}, "a");
  // The smaller strip changes the block width and the flow map but not the 60 rows. Entries
  // appended to those of the first call would show up as 120 rows, 16 blocks or 12 matchers.
  s.init(none, none, 0, 20, 300, 610, {}, "b");
  EXPECT_EQ(p.templRects().size(), 60u);
  EXPECT_EQ(p.templRects()[0].size(), 8u);
  EXPECT_EQ(p.templRects()[0][7].x, 300 - 42);
  EXPECT_EQ(p.searchRects()[0].size(), 8u);
  EXPECT_EQ(p.matchers().size(), 6u);
  EXPECT_EQ(p.smallFlow().size(), cv::Size(30, 61));
}

TEST(DynamicStitcherGrid, TaskSplit) {
  // 60 rows over 6 tasks: chunks of 60 / 6 + 1.
  const cv::Vec2i rows60[] = {{0, 11}, {11, 22}, {22, 33}, {33, 44}, {44, 55}, {55, 60}};
  // The end is exclusive, so each range starts where the one before it stops. Five tasks take 11
  // rows each, 55 in all, which leaves 5 for the last.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(DynamicStitcherTestPeer::taskRows(k, 60, 6), rows60[k]);
  // Four rows: one each for tasks 0-3, none for 4 and 5.
  for (int k = 0; k < 6; ++k) {
    // The chunk is 4 / 6 + 1 = 1 row, so tasks 4 and 5 come after the last row and must get an
    // empty range, not rows that do not exist.
    const cv::Vec2i r = DynamicStitcherTestPeer::taskRows(k, 4, 6);
    EXPECT_EQ(r[1] - r[0], k < 4 ? 1 : 0) << k;
  }
  EXPECT_EQ(DynamicStitcherTestPeer::taskRows(0, 0, 6), cv::Vec2i(0, 0));
}

TEST(DynamicStitcherGrid, RunLeavesFlowUntouchedWhenItCannotMatch) {
  cv::Mat a, b;
  lumo::flow::testing::MakeShiftedPair(cv::Size(600, 1080), cv::Point(4, 0), 2, &a, &b);
  struct Case {
    const char* what;
    int width, height, matchDisabled;
    bool callInit;
    cv::Size strip;
  };
  const Case cases[] = {
      {"run before init", 600, 1080, 0, false, {600, 1080}},
      {"strip too low for a row step", 600, 60, 0, true, {600, 60}},
      {"strip too narrow for a flow map", 9, 1080, 0, true, {9, 1080}},
      {"matching disabled", 600, 1080, 1, true, {600, 1080}},
      {"strips of another size than init's", 600, 1080, 0, true, {300, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicStitcher s;
    DynamicStitcherTestPeer p(s);
    cv::Mat none;
    if (c.callInit) s.init(none, none, c.matchDisabled, 20, c.width, c.height, {}, "");
    cv::Mat i0 = a(cv::Rect(cv::Point(0, 0), c.strip)).clone();
    cv::Mat i1 = b(cv::Rect(cv::Point(0, 0), c.strip)).clone();
    // The maps start at 9 and not at 0, so that a run that merely clears the flow is caught as
    // well as one that writes a result.
    cv::Mat f0(c.strip, CV_32FC2, cv::Scalar(9, 9)), f1(c.strip, CV_32FC2, cv::Scalar(9, 9));
    s.run(i0, i1, f0, f1, 1);
    // countNonZero takes a single channel, so reshape(1) presents both flow components as one
    // channel without copying.
    EXPECT_EQ(cv::countNonZero(f0.reshape(1) != 9), 0);
    EXPECT_EQ(cv::countNonZero(f1.reshape(1) != 9), 0);
    // Disabled matching still counts the frame; the other guards leave before the counter moves.
    EXPECT_EQ(p.frameCount(), c.matchDisabled ? 1 : 0);
  }
}

TEST(DynamicStitcherGrid, FlowMapsOfAnotherKindAreNotWritten) {
  cv::Mat a, b;
  lumo::flow::testing::MakeShiftedPair(cv::Size(600, 1080), cv::Point(7, 0), 2, &a, &b);
  DynamicStitcher s;
  cv::Mat none;
  s.init(none, none, 0, 20, 600, 1080, {}, "");
  cv::Mat f0(1080, 600, CV_8UC3, cv::Scalar::all(1));  // another type
  cv::Mat f1(540, 300, CV_32FC2, cv::Scalar::all(1));  // another size
  s.run(a, b, f0, f1, 0);
  EXPECT_EQ(cv::countNonZero(f0.reshape(1) != 1), 0);
  EXPECT_EQ(cv::countNonZero(f1.reshape(1) != 1), 0);
  // A view of the right size inside a larger map receives the result in place.
  cv::Mat big(1080, 1200, CV_32FC2, cv::Scalar::all(0));
  // v0 shares its pixels with the right half of big. If run allocated a new map for it, big would
  // keep its zeros and the check for 7 would fail.
  cv::Mat v0 = big(cv::Rect(600, 0, 600, 1080)), v1(1080, 600, CV_32FC2);
  lumo::flow::testing::MakeShiftedPair(cv::Size(600, 1080), cv::Point(7, 0), 2, &a, &b);
  s.run(a, b, v0, v1, 0);
  // Column 900 of big is column 300 of the view, its middle, where the flow equals the pair's
  // shift of 7 pixels. Column 300 of big lies outside the view and must stay 0.
  EXPECT_NEAR(big.at<cv::Vec2f>(540, 900)[0], 7.f, 0.2);
  EXPECT_FLOAT_EQ(big.at<cv::Vec2f>(540, 300)[0], 0.f);
}

TEST(DynamicStitcherStatus, HistoryKeepsTheLastTenAndGrowsColumns) {
  DynamicStitcher s;
  DynamicStitcherTestPeer p(s);
  cv::Mat none;
  s.init(none, none, 0, 20, 600, 1080, {}, "");
  // Row 4 has no history columns yet: a push into column 1 adds them.
  p.pushStatusFixedSize({1, 0.5f}, 4, 1);
  ASSERT_EQ(p.statusRing()[4].size(), 2u);
  EXPECT_EQ(p.statusRing()[4][1].size(), 1u);
  // The score carries the push number: of 0 to 11 the two oldest drop out, which leaves 2 at the
  // front and 11 at the back.
  for (int i = 0; i < 12; ++i) p.pushStatusFixedSize({i % 5, static_cast<float>(i)}, 4, 0);
  const auto& h = p.statusRing()[4][0];
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h.front().second, 2.f);
  EXPECT_EQ(h.back().second, 11.f);
  p.pushStatusFixedSize({1, 0.f}, 99, 0);  // no such row: ignored
}

TEST(DynamicStitcherTexture, CountsMaskPixelsPerBlock) {
  DynamicStitcher s;
  DynamicStitcherTestPeer p(s);
  cv::Mat none;
  s.init(none, none, 0, 20, 600, 1080, {}, "");
  p.texMask() = cv::Mat::zeros(1080, 600, CV_8U);
  p.texMask()(cv::Rect(0, 0, 10, 10)).setTo(255);  // 100 pixels in block (0, 0)
  p.texMask()(cv::Rect(90, 20, 3, 2)).setTo(255);  // 6 pixels in block 1 of rows 0 and 1
  p.calcBlockTexRichness();
  ASSERT_EQ(p.texRichness().size(), 60u);
  EXPECT_EQ(p.texRichness()[0][0], 100.f);
  EXPECT_EQ(p.texRichness()[0][1], 6.f);
  // Neighbouring rows overlap: row 0 covers y 0-34 and row 1 covers y 17-51, so the pixels at y
  // 20-21 count in both.
  EXPECT_EQ(p.texRichness()[1][1], 6.f);
  EXPECT_EQ(p.texRichness()[1][0], 0.f);  // row 1 starts at y 17
  EXPECT_EQ(p.texRichness()[5][3], 0.f);
  EXPECT_EQ(p.texRichness()[0].size(), 8u);
}

TEST(DynamicStitcherStatic, HistoryRules) {
  struct Case {
    const char* what;
    std::vector<blockStatus> history;
    bool isStatic;
  };
  // Builds n entries, oldest first, with the failures (0) before the successes (1). The argument
  // `first` replaces only the oldest score, which makes a single jump at the start.
  const auto steady = [](int successes, int n, float first = 0.95f) {
    std::vector<blockStatus> h;
    for (int i = 0; i < n; ++i) h.push_back({i < n - successes ? 0 : 1, i == 0 ? first : 0.95f});
    return h;
  };
  std::vector<blockStatus> drifting;
  for (int i = 0; i < 10; ++i) drifting.push_back({1, 0.9f + (i % 2) * 0.05f});
  // A static row needs ten entries, at least nine successes and steady scores. Nine entries fail
  // even when all succeed; one step from 0.5 to 0.95 between the two oldest is tolerated, repeated
  // steps of 0.05 are not.
  const Case cases[] = {
      {"9 of 10 and steady", steady(9, 10), true},
      {"8 of 10", steady(8, 10), false},
      {"a jump between the two oldest only", steady(10, 10, 0.5f), true},
      {"9 entries", steady(9, 9), false},
      {"scores swing by 0.05", drifting, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicStitcher s;
    DynamicStitcherTestPeer p(s);
    cv::Mat none;
    s.init(none, none, 0, 20, 600, 1080, {}, "");
    // Ten neighbouring rows share the history, more than the four a static run needs to survive,
    // so the clearing of short runs does not decide the result.
    for (int r = 10; r < 20; ++r)
      for (const blockStatus& st : c.history) p.pushStatusFixedSize(st, r, 0);
    p.detectStaticRegion();
    for (int r = 0; r < 60; ++r) EXPECT_EQ(p.staticRows()[r], c.isStatic && r >= 10 && r < 20);
  }
}

TEST(DynamicStitcherStatic, ShortRunsAreCleared) {
  struct Case {
    const char* what;
    int first, last;  // rows given a steady history, inclusive
    bool kept;
  };
  // The limit is four rows, and the end of the strip is no exception: 57-59 is cleared just like
  // 5-7.
  const Case cases[] = {
      {"rows 5-7 between non-static rows", 5, 7, false},
      {"rows 5-8", 5, 8, true},
      {"rows 57-59 at the end", 57, 59, false},
      {"rows 56-59 at the end", 56, 59, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicStitcher s;
    DynamicStitcherTestPeer p(s);
    cv::Mat none;
    s.init(none, none, 0, 20, 600, 1080, {}, "");
    for (int r = c.first; r <= c.last; ++r) {
      for (int i = 0; i < 10; ++i) {
        // Steadiness is judged within a column: each one repeats its own score, so the gap between
        // 0.9 and 0.8 does not matter.
        p.pushStatusFixedSize({1, 0.9f}, r, 0);
        p.pushStatusFixedSize({1, 0.8f}, r, 1);
      }
    }
    // A second column that fails makes row 0 non-static even with a good first column.
    for (int i = 0; i < 10; ++i) {
      p.pushStatusFixedSize({1, 0.9f}, 0, 0);
      p.pushStatusFixedSize({0, 0.9f}, 0, 1);
    }
    p.detectStaticRegion();
    EXPECT_FALSE(p.staticRows()[0]);
    for (int r = c.first; r <= c.last; ++r) EXPECT_EQ(p.staticRows()[r], c.kept) << r;
  }
}

}  // namespace
}  // namespace stitcher_ostra
}  // namespace vlm
