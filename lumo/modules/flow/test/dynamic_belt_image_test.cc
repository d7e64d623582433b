#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "flow/DynamicStitcher/dynamic_belt_image.h"

namespace lumo {
namespace dynamic_stitcher {
namespace {

using Ranges = std::vector<cv::Vec2i>;
using Rects = std::vector<cv::Rect>;

Ranges DefaultRows(int width, int height) {
  DynamicBeltImage belt;
  belt.Init({}, {}, width, height, cv::Vec2i(0, 0));
  return belt.rowRanges();
}

TEST(DynamicBeltImageGrid, DefaultGridFor1080) {
  DynamicBeltImage belt;
  belt.Init({}, {}, 60, 1080, cv::Vec2i(0, 0));
  EXPECT_EQ(belt.colRanges(), (Ranges{{0, 8}, {8, 16}, {16, 24}, {24, 32}, {32, 40}, {40, 48},
                                      {48, 56}, {52, 60}}));
  const Ranges& rows = belt.rowRanges();
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[0], cv::Vec2i(0, 52));
  EXPECT_EQ(rows[1], cv::Vec2i(9, 61));
  EXPECT_EQ(rows[2], cv::Vec2i(26, 78));
  EXPECT_EQ(rows[58], cv::Vec2i(978, 1030));
  EXPECT_EQ(rows[59], cv::Vec2i(995, 1047));
  // Central range from the eight columns: lo = 20, hi = 40, widened by the margin of 2.
  EXPECT_EQ(belt.centerX(), 14);
  EXPECT_EQ(belt.centerWidth(), 28);
}

TEST(DynamicBeltImageGrid, LastRowOf3240IsMovedUp) {
  const Ranges rows = DefaultRows(180, 3240);
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[0], cv::Vec2i(0, 159));
  EXPECT_EQ(rows[1], cv::Vec2i(27, 186));  // step 53, offset -26
  EXPECT_EQ(rows[58], cv::Vec2i(3048, 3207));
  EXPECT_EQ(rows[59], cv::Vec2i(3081, 3240));
}

TEST(DynamicBeltImageGrid, GivenListsAndCentreRange) {
  struct Case {
    const char* what;
    Ranges rows, cols;
    cv::Vec2i centre;
    size_t expectedRows;
    int centerX, centerWidth;
  };
  const Ranges twoRows{{0, 40}, {20, 60}};
  const std::vector<Case> cases = {
      {"own centre", twoRows, {}, {10, 30}, 2, 10, 20},
      {"columns give the centre", twoRows, {{0, 20}, {20, 40}, {40, 60}}, {0, 0}, 2, 18, 24},
      {"rows without columns or centre: default grid", twoRows, {}, {0, 0}, 60, 14, 28},
      {"no rows: default grid", {}, {{0, 60}}, {5, 9}, 60, 5, 4},
  };
  for (const Case& c : cases) {
    DynamicBeltImage belt;
    belt.Init(c.rows, c.cols, 60, 1080, c.centre);
    EXPECT_EQ(belt.rowRanges().size(), c.expectedRows) << c.what;
    EXPECT_EQ(belt.centerX(), c.centerX) << c.what;
    EXPECT_EQ(belt.centerWidth(), c.centerWidth) << c.what;
    std::vector<bool> flags;
    belt.GetValidBlockRowFlags(flags);
    EXPECT_EQ(flags, std::vector<bool>(c.expectedRows, false)) << c.what;
  }
  // Neither bound met by any column: both stay at their initial 0.
  DynamicBeltImage belt;
  belt.Init(twoRows, {{0, 5}}, 60, 1080, cv::Vec2i(0, 0));
  EXPECT_EQ(belt.centerX(), 0);
  EXPECT_EQ(belt.centerWidth(), 0);
}

TEST(DynamicBeltImageRender, Projection) {
  struct Case {
    const char* what;
    cv::Vec3f point;
    float yaw, pitch, hfov, vfov, distance;
    cv::Vec2f expected;
  };
  const float s45 = std::sqrt(0.5f);
  const float t30 = std::tan(30.0f * static_cast<float>(CV_PI) / 180.0f);
  const std::vector<Case> cases = {
      {"view axis", {-1, 0, 0}, 0, 0, 90, 60, 0, {0.5f, 0.5f}},
      {"view axis, stereographic", {-1, 0, 0}, 0, 0, 90, 60, 1, {0.5f, 0.5f}},
      {"half the horizontal field to the right", {-s45, s45, 0}, 0, 0, 90, 60, 0, {1, 0.5f}},
      {"half the horizontal field to the left", {-s45, -s45, 0}, 0, 0, 90, 60, 0, {0, 0.5f}},
      {"up is smaller y", {-1, 0, t30}, 0, 0, 90, 60, 0, {0.5f, 0}},
      {"no vertical field: horizontal scale", {-1, 0, t30}, 0, 0, 90, 0, 0, {0.5f, 0.5f - 0.5f * t30}},
      {"behind the centre", {1, 0, 0}, 0, 0, 90, 60, 0.5f, {-2, -2}},
      {"yaw turns the view", {0, -1, 0}, 90, 0, 90, 60, 0, {0.5f, 0.5f}},
      {"pitch turns the view up", {0, 0, 1}, 0, 90, 90, 60, 0, {0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    cv::Vec2f out;
    DynamicBeltImage::ProjectSphereToRender(c.point, out, c.yaw, c.pitch, c.hfov, c.vfov, c.distance);
    EXPECT_NEAR(out[0], c.expected[0], 1e-4) << c.what;
    EXPECT_NEAR(out[1], c.expected[1], 1e-4) << c.what;
  }
}

// A belt over a 3600 x 1081 panorama: belt pixel (x, y) shows u = 1800 + x, v = y, so the belt
// centre column lies 3 degrees right of the panorama's middle and a belt row 6 pixels high spans
// one degree of latitude.
cv::Mat LinearSphereMap(int width, int height) {
  cv::Mat map(height, width, CV_32FC2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) map.at<cv::Vec2f>(y, x) = cv::Vec2f(1800.0f + x, static_cast<float>(y));
  }
  return map;
}

TEST(DynamicBeltImageView, RowsSeenByTheViewAndTheirNeighbours) {
  DynamicBeltImage belt;
  belt.SetSphere2BeltMap(LinearSphereMap(60, 1080), 3600, 1081);
  belt.Init({}, 60, 1080);
  ASSERT_EQ(belt.rowSpherePoints().size(), 60u);
  // Row 30 (502 ... 554) has its centre at v = 528, 2 degrees above the equator; its neighbours
  // lie 2.8 degrees further up and down.
  belt.Calc(90, 2, 0, 2.0f, 0);
  std::vector<bool> flags;
  belt.GetValidBlockRowFlags(flags);
  int first = -1, last = -1;
  for (int i = 0; i < 60; ++i) {
    if (!flags[i]) continue;
    if (first < 0) first = i;
    last = i;
  }
  ASSERT_GE(first, 0);
  // A narrow view sees one row: it and both neighbours are marked, and one rectangle covers them.
  EXPECT_EQ(first, 29);
  EXPECT_EQ(last, 31);
  for (int i = 29; i <= 31; ++i) EXPECT_TRUE(flags[i]) << i;
  const Ranges& rows = belt.rowRanges();
  std::vector<cv::Rect> regions;
  belt.GetValidBeltRegions(regions);
  EXPECT_EQ(regions, (Rects{cv::Rect(0, rows[first][0], 60, rows[last][1] - rows[first][0])}));

  // The view at the top pole: the first row is seen, rows 0 and 1 are marked.
  belt.Calc(40, 40, 0, 90, 0);
  belt.GetValidBlockRowFlags(flags);
  EXPECT_TRUE(flags[0]);
  EXPECT_TRUE(flags[1]);
  EXPECT_FALSE(flags[15]);  // 48 degrees off the view axis
  belt.GetValidBeltRegions(regions);
  ASSERT_FALSE(regions.empty());
  EXPECT_EQ(regions[0].y, 0);

  // Looking away from the belt marks nothing.
  belt.Calc(60, 60, 180, 0, 0);
  belt.GetValidBlockRowFlags(flags);
  EXPECT_EQ(flags, std::vector<bool>(60, false));
  belt.GetValidBeltRegions(regions);
  EXPECT_TRUE(regions.empty());
}

TEST(DynamicBeltImageView, MapOfAnotherSizeIsSampledAndNoMapGivesNoPoints) {
  DynamicBeltImage belt;
  belt.SetSphere2BeltMap(LinearSphereMap(30, 540), 3600, 1081);
  belt.Init({{0, 20}, {10, 30}}, 60, 1080);
  ASSERT_EQ(belt.rowSpherePoints().size(), 2u);
  // Centre (30, 10) -> map (15, 5): u = 1815, v = 5.
  const float phi = 6.2831855f - 1815.0f * 6.2831855f / 3600.0f;
  const float theta = static_cast<float>(5.0 * CV_PI / 1080.0);
  const cv::Vec3f expected(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
  EXPECT_NEAR(cv::norm(belt.rowSpherePoints()[0] - expected), 0, 1e-5);

  DynamicBeltImage none;
  none.Init({}, 60, 1080);
  EXPECT_TRUE(none.rowSpherePoints().empty());
  none.Calc(90, 90, 0, 0, 0);
  std::vector<cv::Rect> regions;
  none.GetValidBeltRegions(regions);
  EXPECT_TRUE(regions.empty());
}

TEST(DynamicBeltImageView, PointsOffTheMapStayInside) {
  DynamicBeltImage belt;
  belt.SetSphere2BeltMap(LinearSphereMap(60, 1080), 3600, 1081);
  belt.Init({{5000, 6000}, {-900, -800}}, 60, 1080);
  EXPECT_EQ(belt.rowSpherePoints().size(), 2u);
}

// A belt of no size against a real map: the scaled centre points are 0 x infinity, and the
// sample must still come from inside the map.
TEST(DynamicBeltImageView, ZeroSizedBeltStillReadsInsideTheMap) {
  const struct {
    int width, height;
  } sizes[] = {{0, 0}, {0, 1080}, {60, 0}};
  for (const auto& s : sizes) {
    DynamicBeltImage belt;
    belt.SetSphere2BeltMap(LinearSphereMap(60, 1080), 3600, 1081);
    belt.Init({}, s.width, s.height);
    EXPECT_EQ(belt.rowSpherePoints().size(), 60u) << s.width << "x" << s.height;
    for (const cv::Vec3f& p : belt.rowSpherePoints()) {
      EXPECT_NEAR(cv::norm(p), 1.0, 1e-5) << s.width << "x" << s.height;
    }
  }
}

TEST(DynamicBeltImageDisparity, Regions) {
  const float big = 20, small = 1;
  struct Case {
    const char* what;
    std::vector<int> largeRows;  // of the 60 default rows
    float threshold;
    Rects expected;
  };
  // Default grid for 60 x 1080: centre (14, 28), threshold -1 -> 14, row step 9.
  const std::vector<Case> cases = {
      {"every row small", {}, -1, {{14, 0, 28, 1080}}},
      {"every row large", [] { std::vector<int> v; for (int i = 0; i < 60; ++i) v.push_back(i); return v; }(), -1,
       {{0, 0, 60, 1056}, {14, 1056, 28, 24}}},
      // Rows 10..12 span 162..248; widened by 9: 153..257.
      {"one run in the middle", {10, 11, 12}, -1,
       {{14, 0, 28, 153}, {0, 153, 60, 104}, {14, 257, 28, 823}}},
      // Runs 162..248 and 230..299 (rows 14, 15): widened 153..257 and 221..308 overlap.
      {"overlapping widened runs merge", {10, 11, 12, 14, 15}, -1,
       {{14, 0, 28, 153}, {0, 153, 60, 155}, {14, 308, 28, 772}}},
      // Runs 162..248 and 502..571 (rows 30, 31): a central gap between them.
      {"gap between runs", {10, 11, 12, 30, 31}, -1,
       {{14, 0, 28, 153}, {0, 153, 60, 104}, {14, 257, 28, 236}, {0, 493, 60, 87}, {14, 580, 28, 500}}},
      {"threshold equal to the value is small", {10, 11, 12}, 20, {{14, 0, 28, 1080}}},
  };
  for (const Case& c : cases) {
    DynamicBeltImage belt;
    belt.Init({}, {}, 60, 1080, cv::Vec2i(0, 0));
    std::vector<cv::Vec2f> dis(60, cv::Vec2f(small, 30));
    for (int r : c.largeRows) dis[r] = cv::Vec2f(-big, 0);
    belt.Calc(dis, c.threshold);
    Rects regions;
    belt.GetValidBeltRegions(regions);
    EXPECT_EQ(regions, c.expected) << c.what;
  }
}

TEST(DynamicBeltImageDisparity, EmptyInputsGiveTheWholeBelt) {
  DynamicBeltImage belt;
  belt.Init({}, {}, 60, 1080, cv::Vec2i(0, 0));
  Rects regions;
  belt.Calc(std::vector<cv::Vec2f>{}, -1);
  belt.GetValidBeltRegions(regions);
  EXPECT_EQ(regions, (Rects{{0, 0, 60, 1080}}));

  DynamicBeltImage uninitialised;
  uninitialised.Calc(std::vector<cv::Vec2f>(3, cv::Vec2f(50, 0)), -1);
  uninitialised.GetValidBeltRegions(regions);
  EXPECT_EQ(regions, (Rects{{0, 0, 0, 0}}));
  EXPECT_EQ(uninitialised.centerX(), 0);
  EXPECT_EQ(uninitialised.centerWidth(), 0);
}

TEST(DynamicBeltImageDisparity, FirstRowLargeAndShortLists) {
  DynamicBeltImage belt;
  belt.Init({{0, 100}, {50, 150}}, {}, 200, 400, cv::Vec2i(50, 150));
  Rects regions;
  // Two rows only: step = half the first row's height (50). A longer list is read to 2 rows.
  belt.Calc({cv::Vec2f(80, 0), cv::Vec2f(0, 0), cv::Vec2f(80, 0)}, -1);
  belt.GetValidBeltRegions(regions);
  EXPECT_EQ(regions, (Rects{{0, 0, 200, 150}, {50, 150, 100, 250}}));
}

}  // namespace
}  // namespace dynamic_stitcher
}  // namespace lumo
