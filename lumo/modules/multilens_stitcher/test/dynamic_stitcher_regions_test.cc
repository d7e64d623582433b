// Purification into disparity regions, re-selection, seeds and chains, overlap arbitration, on
// hand-built candidate lists.
#include <gtest/gtest.h>

#include "dynamic_stitcher_peer.h"

namespace vlm {
namespace stitcher_ostra {
namespace {

using Chain = std::vector<std::pair<int, matchedRect>>;

matchedRect M(float dx, float dy = 0.f, float score = 0.9f, float weight = 0.5f, int width = 255) {
  matchedRect m;
  m.rect = cv::Rect(0, 0, width, 35);
  m.dis = cv::Vec2f(dx, dy);
  m.score = score;
  m.weight = weight;
  return m;
}

class DynamicStitcherRegions : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat none;
    s.init(none, none, 0, 20, 600, 1080, {}, "");  // blockWidth 85
  }
  // One match per listed row (and the same as its only candidate).
  void SetRows(const std::vector<std::pair<int, matchedRect>>& rows) {
    for (const auto& r : rows) {
      p.matches()[r.first] = {r.second};
      p.possibleMatches()[r.first] = {r.second};
      p.avePtDis()[r.first] = r.second.dis;
    }
  }
  DynamicStitcher s;
  DynamicStitcherTestPeer p{s};
};

TEST_F(DynamicStitcherRegions, ShortRegionsLoseTheirMatches) {
  // Rows 10-12 at dx ~20, row 13 a block width further, row 30 alone at dx 5.
  SetRows({{10, M(20)}, {11, M(20.5f)}, {12, M(19.5f)}, {13, M(20 + 85.f)}, {30, M(5)}});
  p.updateDisRegions2(85.f);
  ASSERT_EQ(p.disRegions().size(), 3u);
  EXPECT_EQ(p.disRegions()[0].first, cv::Vec2i(10, 12));
  EXPECT_EQ(p.disRegions()[1].first, cv::Vec2i(13, 13));
  p.pureDisRegions();
  ASSERT_EQ(p.disRegions().size(), 1u);
  EXPECT_EQ(p.disRegions()[0].first, cv::Vec2i(10, 12));
  EXPECT_TRUE(p.matches()[13].empty());
  EXPECT_TRUE(p.matches()[30].empty());
  EXPECT_TRUE(p.noMatchRows()[13]);
  EXPECT_TRUE(p.noMatchRows()[30]);
  EXPECT_FALSE(p.noMatchRows()[11]);
}

TEST_F(DynamicStitcherRegions, RunningMeanOfARegion) {
  SetRows({{4, M(10)}, {5, M(11)}, {6, M(12)}});
  p.updateDisRegions2(85.f);
  ASSERT_EQ(p.disRegions().size(), 1u);
  EXPECT_FLOAT_EQ(p.disRegions()[0].second[0], 11.f);
  p.disRegions().clear();
  p.matches()[6].clear();
  p.updateDisRegions2(85.f);
  EXPECT_FLOAT_EQ(p.disRegions()[0].second[0], 10.5f);
}

TEST_F(DynamicStitcherRegions, TwoRowRegionKeepsTheHeavierMatchOfEachRow) {
  // Rows 20-21 hold a light match near the region below and a heavy one near it; once the light
  // ones go the two rows join rows 22-25 and survive.
  for (int r = 22; r <= 25; ++r) SetRows({{r, M(30)}});
  SetRows({{19, M(-200)}});
  for (int r = 20; r <= 21; ++r) {
    p.matches()[r] = {M(300, 0, 0.9f, 0.2f), M(31, 0, 0.9f, 0.8f)};
  }
  p.pureDisRegions();
  for (int r = 20; r <= 21; ++r) {
    ASSERT_EQ(p.matches()[r].size(), 1u);
    EXPECT_FLOAT_EQ(p.matches()[r][0].dis[0], 31.f);
  }
  ASSERT_FALSE(p.disRegions().empty());
  EXPECT_EQ(p.disRegions()[0].first, cv::Vec2i(20, 25));
  EXPECT_TRUE(p.matches()[19].empty());
}

TEST_F(DynamicStitcherRegions, ReselectionByReferenceDisplacement) {
  // Small reference: only lengths within 0.15 * 2 * blockWidth = 25.5 of 0.5 stay.
  p.possibleMatches()[3] = {M(30, 0, 0.9f, 0.9f), M(20, 0, 0.9f, 0.1f), M(-40, 0, 0.9f, 0.9f)};
  matchedRect out = M(99);
  p.pureMatchesImplImpl8(3, cv::Vec2f(0.5f, 0), out);
  EXPECT_FLOAT_EQ(out.dis[0], 20.f);
  p.possibleMatches()[3] = {M(40)};
  out = M(99);
  p.pureMatchesImplImpl8(3, cv::Vec2f(0.5f, 0), out);
  EXPECT_FLOAT_EQ(out.dis[0], 99.f) << "nothing fits: out untouched";
}

TEST_F(DynamicStitcherRegions, ChainStepRules) {
  struct Case {
    const char* what;
    std::vector<matchedRect> candidates;
    bool found;
    float dx;
  };
  const Case cases[] = {
      {"the opposite direction fails its cosine", {M(-10), M(9)}, true, 9.f},
      {"a short first candidate leaves the later one on distance alone",
       {M(1, 0, 0.9f, 0.1f), M(10, 0, 0.9f, 0.9f)},
       true,
       10.f},
      {"too far", {M(10 + 90.f)}, false, 0.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.possibleMatches()[6] = c.candidates;
    std::vector<std::pair<matchedRect, bool>> rowMatches(60, {matchedRect(), false});
    rowMatches[5] = {M(10), true};
    Chain chain;
    p.pureMatchesImplImpl8(5, 6, rowMatches, chain);
    EXPECT_EQ(rowMatches[6].second, c.found);
    ASSERT_EQ(chain.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(chain[0].first, 6);
      EXPECT_FLOAT_EQ(chain[0].second.dis[0], c.dx);
    }
  }
}

TEST_F(DynamicStitcherRegions, RegionsOfSmallMeanAreSplitAgain) {
  struct Case {
    float a, b;  // rows 20-22 at dx a, row 23 at dx b: mean (3a + b) / 4
    size_t regions;
  };
  const Case cases[] = {
      {-10, 34, 2},  // mean 1
      {-14, 30, 2},  // mean -3: the test is signed
      {-10, 40, 1},  // mean 2.5: kept
      {30, 70, 1},   // mean 40: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    p.matches().assign(60, {});
    p.possibleMatches().assign(60, {});
    SetRows({{20, M(c.a)}, {21, M(c.a)}, {22, M(c.a)}, {23, M(c.b)}});
    p.pureDisRegions();
    ASSERT_EQ(p.disRegions().size(), 1u);
    p.pureMatchesImpl8();
    EXPECT_EQ(p.disRegions().size(), c.regions);
  }
}

TEST_F(DynamicStitcherRegions, ChainsThatStopShortAreMergedRowByRow) {
  // Row 5 turns away (cosine 0.8), so no chain crosses it: rows 0-4 and 6-11 keep their matches
  // through the merged chain; only row 5, reached by no chain, loses its match.
  for (int r = 0; r < 12; ++r) SetRows({{r, r == 5 ? M(20, 15) : M(20)}});
  p.pureDisRegions();
  ASSERT_EQ(p.disRegions().size(), 1u);
  p.pureMatchesImpl8();
  for (int r = 0; r < 12; ++r) EXPECT_EQ(p.matches()[r].size(), r == 5 ? 0u : 1u) << r;
}

TEST_F(DynamicStitcherRegions, OneRowRegionTakesItsChain) {
  SetRows({{40, M(12)}});
  p.disRegions() = {{cv::Vec2i(40, 40), cv::Vec2f(12, 0)}};
  p.avePtDis()[40] = cv::Vec2f(12, 0);
  p.pureMatchesImpl8();
  ASSERT_EQ(p.matches()[40].size(), 1u);
  // Chain score: weight 0.5 * 0.5 + 1 / 60 * 0.5.
  EXPECT_FLOAT_EQ(p.matches()[40][0].weight, 0.5f * 0.5f + 1.f / 60.f * 0.5f);
}

TEST_F(DynamicStitcherRegions, OverlapArbitrationRuns) {
  struct Case {
    const char* what;
    std::vector<int> conflicts;
    std::vector<int> replaced;
  };
  const Case cases[] = {
      {"a two-row conflict is ignored", {22, 23}, {}},
      {"runs 3 rows apart are judged apart",
       {20, 21, 22, 25, 26, 27, 28},
       {20, 21, 22, 25, 26, 27, 28}},
      {"runs 2 rows apart are joined",
       {20, 21, 22, 24, 25, 26, 27, 28},
       {20, 21, 22, 23, 24, 25, 26, 27, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Region 0's best chain covers rows 15-35 at dx 10; region 1's rows 20-40, wider and better
    // correlated, at dx 100 on the conflict rows.
    Chain a, b;
    for (int r = 15; r <= 35; ++r) a.emplace_back(r, M(10, 0, 0.8f, 0.5f, 85));
    for (int r = 20; r <= 40; ++r) {
      const bool conflict =
          std::find(c.conflicts.begin(), c.conflicts.end(), r) != c.conflicts.end();
      b.emplace_back(r, M(conflict ? 100.f : 10.f, 0, 0.95f, 0.5f, 255));
    }
    std::vector<std::vector<matchedRect>> out(60);
    for (const auto& e : a) out[e.first] = {e.second};
    p.processOverlapRegion({{a}, {b}}, {0, 0}, out);
    for (int r = 15; r <= 35; ++r) {
      const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), r) != c.replaced.end();
      ASSERT_EQ(out[r].size(), 1u);
      EXPECT_FLOAT_EQ(out[r][0].score, replaced ? 0.95f : 0.8f) << "row " << r;
    }
    EXPECT_TRUE(out[38].empty());
  }
}

TEST_F(DynamicStitcherRegions, FullPurificationOfOneLayer) {
  // Every row offers the true dx 20 and a weaker stray candidate.
  for (int r = 0; r < 60; ++r) {
    p.possibleMatches()[r] = {M(r % 7 == 3 ? 300.f : -150.f, 0, 0.85f, 0.3f),
                              M(20, 0, 0.95f, 0.7f)};
  }
  p.pureMatches8();
  for (int r = 0; r < 60; ++r) {
    ASSERT_EQ(p.matches()[r].size(), 1u) << r;
    EXPECT_FLOAT_EQ(p.matches()[r][0].dis[0], 20.f) << r;
  }
  ASSERT_EQ(p.disRegions().size(), 1u);
  EXPECT_EQ(p.disRegions()[0].first, cv::Vec2i(0, 59));
}

}  // namespace
}  // namespace stitcher_ostra
}  // namespace vlm
