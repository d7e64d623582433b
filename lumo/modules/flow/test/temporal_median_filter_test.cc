#include "flow/temporal_median_filter.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace lumo {
namespace flow {
namespace {

// Feeds one value to a 1 x 1 filter and returns what the filter made of it.
float Feed(TemporalMedianFilter& f, float v, bool on = true) {
  std::vector<bool> sw{on};
  f.Run(&v, 1, 1, 1, sw);
  return v;
}

TEST(TemporalMedianFilter, LowerMedianOfTheValuesKeptSoFar) {
  TemporalMedianFilter f(1, 1, 0.f, 10.f, 100, 3);
  EXPECT_FLOAT_EQ(Feed(f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(Feed(f, 5.0f), 1.0f);  // lower median of two
  EXPECT_FLOAT_EQ(Feed(f, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(Feed(f, 6.0f), 5.0f);  // window now {5, 2, 6}
}

TEST(TemporalMedianFilter, OutputsAreBinEdges) {
  TemporalMedianFilter f(1, 1, 0.f, 10.f, 100, 3);
  EXPECT_FLOAT_EQ(Feed(f, 1.04f), 1.0f);
  EXPECT_FLOAT_EQ(Feed(f, 1.0f), 1.0f);  // same bin as 1.04
  // Negative scale: bins run downward from minValue.
  TemporalMedianFilter g(1, 1, 5.f, -10.f, 100, 3);
  EXPECT_NEAR(Feed(g, 3.96f), 4.0f, 1e-6);
}

TEST(TemporalMedianFilter, ValuesOutsideTheBinsAreSkippedAndNotRecorded) {
  TemporalMedianFilter f(1, 1, 0.f, 10.f, 100, 3);
  EXPECT_FLOAT_EQ(Feed(f, 3.0f), 3.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(Feed(f, nan)));
  EXPECT_FLOAT_EQ(Feed(f, 10.0f), 10.0f);    // bin 100 is past the last bin
  EXPECT_FLOAT_EQ(Feed(f, -0.5f), -0.5f);    // bin -5
  EXPECT_FLOAT_EQ(Feed(f, 1e30f), 1e30f);    // offset does not fit an int
  // History is still {3}: one more value gives the lower median of {3, 7}.
  EXPECT_FLOAT_EQ(Feed(f, 7.0f), 3.0f);
}

TEST(TemporalMedianFilter, NoBinsPassesEverythingThrough) {
  TemporalMedianFilter f(1, 1, 0.f, 10.f, 0, 3);
  EXPECT_FLOAT_EQ(Feed(f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(Feed(f, 2.5f), 2.5f);
}

TEST(TemporalMedianFilter, EmptyRunChangesNothing) {
  TemporalMedianFilter f(2, 2, 0.f, 10.f, 100, 3);
  std::vector<float> data{1.07f, 2.07f, 3.07f, 4.07f};
  std::vector<bool> sw{true, true};
  f.Run(data.data(), 0, 2, 2, sw);
  f.Run(data.data(), 2, 0, 2, sw);
  EXPECT_EQ(data, (std::vector<float>{1.07f, 2.07f, 3.07f, 4.07f}));
}

// A switched-off row drops one value per call until fewer than half a window remain, then
// forgets everything at once.
TEST(TemporalMedianFilter, SwitchedOffRowFadesThenClears) {
  auto run = [](int offCalls) {
    TemporalMedianFilter f(1, 1, 0.f, 10.f, 100, 10);
    for (int k = 0; k < 6; ++k) Feed(f, 1.0f);
    for (int k = 0; k < 4; ++k) Feed(f, 9.0f);
    for (int k = 0; k < offCalls; ++k) {
      float v = 5.0f;
      std::vector<bool> sw{false};
      f.Run(&v, 1, 1, 1, sw);
      EXPECT_FLOAT_EQ(v, 5.0f);  // data untouched while off
    }
    return Feed(f, 1.0f);
  };
  EXPECT_FLOAT_EQ(run(6), 9.0f);  // {9, 9, 9, 9, 1}
  EXPECT_FLOAT_EQ(run(7), 1.0f);  // emptied, then {1}
  EXPECT_FLOAT_EQ(run(3), 1.0f);  // {1, 1, 1, 9, 9, 9, 9, 1}: lower median in bin 10
}

// The incremental tracking must agree with a plain lower median of the quantised history, on
// many cells, with rows switched on and off, for both signs of the scale.
TEST(TemporalMedianFilter, MatchesBruteForceLowerMedian) {
  struct Case {
    float minValue, scale;
    int bins, window;
  };
  for (const Case& c : {Case{-5.f, 10.f, 100, 10}, Case{5.f, -10.f, 100, 3},
                        Case{-5.f, 10.f, 100, 1}}) {
    SCOPED_TRACE(c.window);
    const int cols = 7, rows = 5, stride = 9;
    TemporalMedianFilter f(stride, rows, c.minValue, c.scale, c.bins, c.window);
    std::vector<std::deque<int>> ref(stride * rows);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> val(-6.f, 6.f);
    for (int frame = 0; frame < 200; ++frame) {
      std::vector<float> data(stride * rows, 0.f);
      std::vector<bool> sw(rows);
      for (int y = 0; y < rows; ++y) sw[y] = (rng() % 5) != 0;
      for (float& v : data) v = val(rng);
      const std::vector<float> in = data;
      f.Run(data.data(), cols, rows, stride, sw);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
          const int p = x + stride * y;
          std::deque<int>& q = ref[p];
          if (!sw[y]) {
            if ((int)q.size() < c.window / 2) q.clear();
            else if (!q.empty()) q.pop_front();
            ASSERT_EQ(data[p], in[p]);
            continue;
          }
          const float off = (in[p] - c.minValue) * c.scale;
          const int l = (int)off;
          if (l < 0 || l >= c.bins) {
            ASSERT_EQ(data[p], in[p]);
            continue;
          }
          if ((int)q.size() == c.window) q.pop_front();
          q.push_back(l);
          std::vector<int> s(q.begin(), q.end());
          std::sort(s.begin(), s.end());
          const int med = s[(s.size() + 1) / 2 - 1];
          ASSERT_FLOAT_EQ(data[p], c.minValue + med / c.scale) << "frame " << frame << " cell " << p;
        }
      }
    }
  }
}

}  // namespace
}  // namespace flow
}  // namespace lumo
