#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "flow/DynamicStitcher/block_matcher.h"

namespace vlm {
namespace dynamic_stitcher {

// Sets coarse records directly, so that the candidate step can be tested on maps of our own.
struct BlockMatcherProbe {
  static std::vector<std::vector<BlockMatch>>& records(BlockMatcher& m) { return m.m_blockMatches; }
};

namespace {

constexpr int kBeltW = 60, kBeltH = 1080, kRows = 60, kCols = 7;

std::vector<cv::Rect> FullRegions(int width = kBeltW) {
  return std::vector<cv::Rect>(kRows, cv::Rect(0, 0, width, 18));
}

// A default belt matcher: blocks of 8 x 35, 8 per row with the edge block, strips of 60 x 52.
void InitDefault(BlockMatcher& m, float angleCheckDisNorm = 100, float maxDisX = 100,
                 float pixelAngle = 0.1f) {
  m.Init(kBeltW, kBeltH, kRows, kCols, angleCheckDisNorm, maxDisX, pixelAngle, false,
         FullRegions(), FullRegions());
}

cv::Mat Texture(cv::Size size, uint64_t seed) {
  cv::Mat noise(size, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(3, 3), 0);
  return noise;
}

// Image 1 shows image 0 moved by dx(y) to the right; uncovered pixels get other noise.
cv::Mat Shifted(const cv::Mat& img0, const std::function<int(int)>& dxOfRow, uint64_t seed) {
  cv::Mat img1 = Texture(img0.size(), seed);
  for (int y = 0; y < img0.rows; ++y) {
    const int dx = dxOfRow(y);
    for (int x = 0; x < img0.cols; ++x) {
      const int sx = x - dx;
      if (sx >= 0 && sx < img0.cols) img1.at<uint8_t>(y, x) = img0.at<uint8_t>(y, sx);
    }
  }
  return img1;
}

std::vector<std::vector<float>> Richness(float value) {
  return std::vector<std::vector<float>>(kRows, std::vector<float>(kCols + 1, value));
}

TEST(BlockMatcherSetUp, FreshDefaults) {
  BlockMatcher m;
  EXPECT_EQ(m.beltWidth(), 60);
  EXPECT_EQ(m.beltHeight(), 1080);
  EXPECT_EQ(m.blockRows(), 60);
  EXPECT_EQ(m.blockCols(), 7);
  EXPECT_EQ(m.tanAngleThres(), 1.0f);
  EXPECT_EQ(m.texThres(), 5.0f);
  EXPECT_TRUE(m.addEdgeBlock());
  EXPECT_EQ(m.threadNum(), 6);
  EXPECT_EQ(m.matcherCount(), 0u);
}

TEST(BlockMatcherSetUp, InitBuildsTheGrids) {
  BlockMatcher m;
  InitDefault(m);
  EXPECT_EQ(m.blockWidth(), 8);
  EXPECT_EQ(m.blockHeight(), 35);
  EXPECT_EQ(m.blockStep(), 17);
  EXPECT_EQ(m.searchWidth(), 60);
  EXPECT_EQ(m.searchHeight(), 52);
  EXPECT_EQ(m.blockCols(), 8);
  EXPECT_EQ(m.matcherCount(), 6u);
  ASSERT_EQ(m.templateBlockGrids().size(), 60u);
  const auto& row5 = m.templateBlockGrids()[5];
  ASSERT_EQ(row5.size(), 8u);
  EXPECT_EQ(row5[0], cv::Rect(0, 85, 8, 35));
  EXPECT_EQ(row5[6], cv::Rect(48, 85, 8, 35));
  EXPECT_EQ(row5[7], cv::Rect(52, 85, 8, 35));  // flush with the right border
  // Search strips: cut by the top border in row 0, moved up to full height in the last row.
  EXPECT_EQ(m.searchBlockGrids()[0][0], cv::Rect(0, 0, 60, 44));
  EXPECT_EQ(m.searchBlockGrids()[5][3], cv::Rect(0, 77, 60, 52));
  EXPECT_EQ(m.searchBlockGrids()[59][0], cv::Rect(0, 995, 60, 52));  // fits: not moved
  EXPECT_EQ(m.validBoxFlags()[3], std::vector<bool>(8, true));
  EXPECT_EQ(m.rowTanAngleThres(), std::vector<float>(60, -1.0f));
  EXPECT_EQ(m.blockMatches()[0].size(), 8u);

  // A 1040-pixel belt cuts the last strip at the bottom: it is moved up to the full 51 rows.
  BlockMatcher shorter;
  shorter.Init(kBeltW, 1040, kRows, kCols, 100, 100, 0.1f, false, FullRegions(), FullRegions());
  EXPECT_EQ(shorter.searchHeight(), 51);
  EXPECT_EQ(shorter.searchBlockGrids()[59][0], cv::Rect(0, 989, 60, 51));
  EXPECT_EQ(shorter.searchBlockGrids()[58][0], cv::Rect(0, 978, 60, 51));
}

TEST(BlockMatcherSetUp, InitTakesGridsThatAreSet) {
  BlockMatcher m;
  std::vector<std::vector<cv::Rect>> templ(kRows), search(kRows);
  templ[2] = {cv::Rect(0, 36, 9, 36)};
  search[2] = {cv::Rect(0, 27, 60, 54)};
  m.SetBlockGrid(templ, search);
  m.Init(kBeltW, kBeltH, kRows, kCols, 100, 100, 0.1f, false, {}, {});
  EXPECT_EQ(m.blockWidth(), 9);
  EXPECT_EQ(m.blockHeight(), 36);
  EXPECT_EQ(m.blockStep(), 18);
  EXPECT_EQ(m.searchHeight(), 54);
  EXPECT_EQ(m.blockCols(), 7);  // no edge slot without a grid of our own
  EXPECT_EQ(m.templateBlockGrids(), templ);
}

TEST(BlockMatcherSetUp, ValidRegionsLimitTheBlocks) {
  struct RegionCase {
    int right;
    bool insideOnly;
    size_t blocks;  // template blocks of a row
    bool edge;      // last block flush with the border
  };
  for (const RegionCase& c : std::vector<RegionCase>{{32, false, 5, false},
                                                      {32, true, 4, false},
                                                      {58, false, 8, true},
                                                      {57, false, 7, false},
                                                      {60, true, 8, true}}) {
    SCOPED_TRACE(std::to_string(c.right) + (c.insideOnly ? " inside" : ""));
    BlockMatcher m;
    m.Init(kBeltW, kBeltH, kRows, kCols, 100, 100, 0.1f, c.insideOnly, FullRegions(c.right),
           FullRegions());
    const auto& row = m.templateBlockGrids()[10];
    ASSERT_EQ(row.size(), c.blocks);
    EXPECT_EQ(row.back() == cv::Rect(52, 170, 8, 35), c.edge);
    EXPECT_EQ(m.searchBlockGrids()[10].size(), c.blocks);
  }
  BlockMatcher m;
  EXPECT_THROW(m.Init(kBeltW, kBeltH, kRows, kCols, 100, 100, 0.1f, false, {}, {}), cv::Exception);
}

TEST(BlockMatcherSetUp, HintsAreScaled) {
  BlockMatcher m;
  MatchedRect hint{cv::Rect(1, 2, 3, 4), cv::Vec2f(1.5f, -2.0f), 0.9f, 0.7f};
  m.SetHintMatches({{hint}, {}}, 3, 3);
  const MatchedRect& scaled = m.hintMatches()[0][0];
  EXPECT_EQ(scaled.rect, cv::Rect(3, 6, 9, 12));
  EXPECT_EQ(scaled.dis, cv::Vec2f(4.5f, -6.0f));
  EXPECT_EQ(scaled.score, 0.9f);
  EXPECT_EQ(scaled.confidence, 0.7f);
  m.SetHintMatches({{MatchedRect{cv::Rect(3, 3, 3, 3), cv::Vec2f(1, 1), 0, 0}}}, 0.5f, 2);
  EXPECT_EQ(m.hintMatches()[0][0].rect, cv::Rect(1, 6, 1, 6));
}

TEST(BlockMatcherSetUp, SortByConfidenceKeepsTies) {
  std::vector<MatchedRect> list;
  for (int i = 0; i < 6; ++i) {
    list.push_back({cv::Rect(i, 0, 1, 1), cv::Vec2f(), 0, i % 2 == 0 ? 0.5f : 0.9f});
  }
  SortByConfidence(list);
  std::vector<int> order;
  for (const MatchedRect& m : list) order.push_back(m.rect.x);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 0, 2, 4}));
}

TEST(BlockMatcherCheck, IdenticalPatches) {
  BlockMatcher m;
  InitDefault(m);
  const cv::Mat img = Texture({kBeltW, kBeltH}, 21);
  m.SetImage(img, img);
  int ok = -1;
  float score = 0;
  m.CheckMatch(cv::Rect(10, 100, 8, 35), cv::Rect(10, 100, 8, 35), 0.8f, ok, score, 3);
  EXPECT_NEAR(score, 1.0f, 1e-5);
  EXPECT_EQ(ok, 1);
  m.CheckMatch(cv::Rect(10, 100, 8, 35), cv::Rect(10, 100, 8, 35), score, ok, score, 3);
  EXPECT_EQ(ok, 0);  // a score equal to the threshold fails
}

// A belt whose upper half is moved by +3 pixels and lower half by -2: the best candidate of every
// row well inside a half has that disparity.
TEST(BlockMatcherMatch, FindsPerRowDisparity) {
  BlockMatcher m;
  InitDefault(m);
  const cv::Mat img0 = Texture({kBeltW, kBeltH}, 22);
  const auto dxOfRow = [](int y) { return y < 540 ? 3 : -2; };
  const cv::Mat img1 = Shifted(img0, dxOfRow, 23);
  m.ReMallocMatcheArray();
  m.SetStaticRowFlag(std::vector<bool>(kRows, false));
  m.SetTexRichness(Richness(10));
  m.Match(img0, img1);
  std::vector<std::vector<MatchedRect>> matches;
  m.GetPossibleMatches(matches);
  ASSERT_EQ(matches.size(), 60u);
  for (int row = 1; row < kRows - 1; ++row) {
    const int top = row * 17, bottom = top + 35;
    if (top < 540 && bottom > 540) continue;  // the row straddles the two halves
    SCOPED_TRACE(row);
    ASSERT_FALSE(matches[row].empty());
    SortByConfidence(matches[row]);
    const MatchedRect& best = matches[row][0];
    EXPECT_NEAR(best.dis[0], dxOfRow(top), 0.01);
    EXPECT_NEAR(best.dis[1], 0, 0.01);
    EXPECT_GT(best.score, 0.95f);
    EXPECT_GE(best.rect.width, 16);  // a run of blocks, not a lone one
    EXPECT_EQ(best.rect.y, top);
    for (const MatchedRect& c : matches[row]) {
      // The moved region stays inside the belt.
      EXPECT_GE(c.rect.x + std::lround(c.dis[0]), 0);
      EXPECT_LE(c.rect.x + std::lround(c.dis[0]) + c.rect.width, kBeltW);
    }
  }

  // A limit on dx drops the rows moved by +3, but not those moved by -2.
  BlockMatcher limited;
  InitDefault(limited, 100, 2.0f);
  limited.ReMallocMatcheArray();
  limited.SetStaticRowFlag(std::vector<bool>(kRows, false));
  limited.SetTexRichness(Richness(10));
  limited.Match(img0, img1, {5, 50});
  limited.GetPossibleMatches(matches);
  EXPECT_TRUE(matches[5].empty());
  EXPECT_FALSE(matches[50].empty());
  EXPECT_TRUE(matches[6].empty());  // not listed
}

TEST(BlockMatcherMatch, RowsLeftOut) {
  BlockMatcher m;
  InitDefault(m);
  const cv::Mat img0 = Texture({kBeltW, kBeltH}, 24);
  const cv::Mat img1 = Shifted(img0, [](int) { return 1; }, 25);
  std::vector<bool> statics(kRows, true);
  statics[7] = false;
  statics[8] = false;
  auto richness = Richness(10);
  richness[8] = std::vector<float>(kCols + 1, 5.0f);  // exactly the threshold: not matched
  std::vector<std::vector<bool>> valid(kRows, std::vector<bool>(kCols + 1, true));
  valid[7][2] = false;
  m.ReMallocMatcheArray();
  m.SetStaticRowFlag(statics);
  m.SetTexRichness(richness);
  m.SetValidBoxFlag(valid);
  m.Match(img0, img1);
  std::vector<std::vector<MatchedRect>> matches;
  m.GetPossibleMatches(matches);
  for (int row = 0; row < kRows; ++row) {
    if (row != 7) {
      EXPECT_TRUE(matches[row].empty()) << row;
    }
  }
  EXPECT_FALSE(matches[7].empty());
  EXPECT_EQ(m.blockMatches()[7][2].score, 0.0f);  // switched off
  EXPECT_GT(m.blockMatches()[7][3].score, 0.95f);
  EXPECT_EQ(m.blockMatches()[8][3].score, 0.0f);

  // An empty row list touches nothing; candidate lists only grow until the next reset.
  m.Match(img0, img1, {});
  m.GetPossibleMatches(matches);
  const size_t before = matches[7].size();
  m.Match(img0, img1, {7});
  m.GetPossibleMatches(matches);
  EXPECT_EQ(matches[7].size(), 2 * before);
}

TEST(BlockMatcherMatch, TaskExceptionsReachTheCaller) {
  BlockMatcher m;
  InitDefault(m);
  const cv::Mat img0 = Texture({kBeltW, kBeltH}, 26);
  cv::Mat img1;
  img0.convertTo(img1, CV_32F);
  m.ReMallocMatcheArray();
  m.SetStaticRowFlag(std::vector<bool>(kRows, false));
  m.SetTexRichness(Richness(10));
  EXPECT_THROW(m.Match(img0, img1), cv::Exception);
  BlockMatcher uninitialised;
  EXPECT_THROW(uninitialised.Match(img0, img0, {0}), cv::Exception);
}

// The candidate step on maps of our own: row 5 of the default grid, maps of 53 x 18 positions.
class CandidateTest : public testing::Test {
 protected:
  void SetUp() override {
    InitDefault(matcher_, 3.0f, 2.0f);
    matcher_.ReMallocMatcheArray();
    matcher_.SetTexRichness(Richness(10));
    maps_.assign(8, cv::Mat::zeros(18, 53, CV_32F));
    for (auto& map : maps_) map = cv::Mat::zeros(18, 53, CV_32F);
  }
  void Seed(int block, cv::Vec2f dis, float score) {
    BlockMatcherProbe::records(matcher_)[kRow][block] = {cv::Point2f(), dis, score};
  }
  // The correlation of block i with its template at disparity (dx, dy).
  void Peak(int block, int dx, int dy, float value) {
    maps_[block].at<float>(8 + dy, 8 * block + dx) = value;
  }
  std::vector<MatchedRect> Run() {
    matcher_.CalcPossibleMatches(kRow, maps_);
    std::vector<std::vector<MatchedRect>> all;
    matcher_.GetPossibleMatches(all);
    return all[kRow];
  }
  static constexpr int kRow = 5;
  BlockMatcher matcher_;
  std::vector<cv::Mat> maps_;
};

TEST_F(CandidateTest, LoneSeed) {
  Seed(3, cv::Vec2f(2, 0), 0.9f);
  const auto matches = Run();
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].rect, cv::Rect(24, 85, 8, 35));
  EXPECT_EQ(matches[0].dis, cv::Vec2f(2, 0));
  EXPECT_NEAR(matches[0].confidence, 0.5 * 0.9 + 0.2 * 8 / 60.0 + 0.261, 1e-6);
}

TEST_F(CandidateTest, RunOfThreeConsistentBlocks) {
  for (int b : {2, 3, 4}) {
    Seed(b, cv::Vec2f(2, 0), 0.9f);
    Peak(b, 2, 0, 0.9f);
  }
  const auto matches = Run();
  ASSERT_EQ(matches.size(), 3u);  // one per seed
  for (const MatchedRect& m : matches) {
    EXPECT_EQ(m.rect, cv::Rect(16, 85, 24, 35));
    EXPECT_NEAR(m.dis[0], 2, 1e-6);
    EXPECT_NEAR(m.score, 0.9, 1e-6);
    EXPECT_NEAR(m.confidence, 1.0 * 0.3 + 0.2 * 24 / 60.0 + 0.5 * 0.9, 1e-6);
  }
}

TEST_F(CandidateTest, ThresholdsAreStrictWhereTheyShouldBe) {
  Seed(1, cv::Vec2f(1, 0), 0.8f);  // exactly 0.8: no seed
  Seed(3, cv::Vec2f(1, 0), 0.9f);
  Peak(4, 1, 0, 0.8f);             // exactly 0.8 at the prediction goes on to the window
  Peak(4, 2, 1, 0.85f);            // whose maximum is above 0.8: the try succeeds
  Peak(2, 1, 0, 0.8f);             // window maximum exactly 0.8: fails
  const auto matches = Run();
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].rect, cv::Rect(24, 85, 16, 35));
  EXPECT_NEAR(matches[0].dis[0], (1 + 2) / 2.0, 1e-6);  // mean of (1, 0) and (2, 1)
  EXPECT_NEAR(matches[0].dis[1], 0.5, 1e-6);
}

TEST_F(CandidateTest, RejectionRules) {
  struct RejectCase {
    cv::Vec2f dis;
    float rowTan, rowNorm;
    bool kept;
  };
  // angleCheckDisNorm 3, tangent limit 1, maxDisX 2.
  for (const RejectCase& c : std::vector<RejectCase>{
           {{0, 5}, -1, -1, false},     // dx = 0 and longer than 3
           {{0, 2}, -1, -1, true},      // dx = 0 but short
           {{-30, 0}, -1, -1, true},    // large negative dx is not limited
           {{2.5f, 0}, -1, -1, false},  // dx above maxDisX
           {{2, 1}, 0.0f, -1, false},   // row tangent limit 0 is a real limit
           {{2, 1}, -1, 0.0f, false},   // row length limit 0
           {{2, 1}, 0.6f, 3.0f, true}}) {
    SCOPED_TRACE(std::to_string(c.dis[0]) + "," + std::to_string(c.dis[1]));
    matcher_.ReMallocMatcheArray();
    matcher_.SetRowTanAngleThres(std::vector<float>(kRows, c.rowTan));
    matcher_.SetRowDisNormThres(std::vector<float>(kRows, c.rowNorm));
    Seed(3, c.dis, 0.9f);
    EXPECT_EQ(Run().size(), c.kept ? 1u : 0u);
  }
}

TEST_F(CandidateTest, MovedRegionIsClippedToTheBelt) {
  Seed(3, cv::Vec2f(-30, 0), 0.9f);
  const auto matches = Run();
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].rect, cv::Rect(30, 85, 2, 35));
  EXPECT_NEAR(matches[0].confidence, 0.45 + 0.2 * 2 / 60.0 + 0.261, 1e-6);
}

TEST(BlockMatcherHint, RefinesTheFirstHintOfARow) {
  BlockMatcher m;
  InitDefault(m, 100, 100, 0.1f);  // radius trunc(3.703 + 0.5) = 4
  const cv::Mat img0 = Texture({kBeltW, kBeltH}, 27);
  const cv::Mat img1 = Shifted(img0, [](int) { return 3; }, 28);
  std::vector<std::vector<MatchedRect>> hints(kRows);
  hints[10] = {{cv::Rect(8, 170, 24, 35), cv::Vec2f(1, 2), 0.9f, 0.8f},
               {cv::Rect(0, 170, 8, 35), cv::Vec2f(-9, 0), 0.9f, 0.7f}};
  hints[20] = {{cv::Rect(16, 340, 16, 35), cv::Vec2f(4, -1), 0.9f, 0.8f}};
  hints[30] = {{cv::Rect(500, 510, 8, 35), cv::Vec2f(0, 0), 0.9f, 0.8f}};   // window empty
  hints[40] = {{cv::Rect(0, 680, 8, 35), cv::Vec2f(-9, 0), 0.9f, 0.8f}};    // template shrinks to nothing
  m.SetHintMatches(hints, 1, 1);
  std::vector<std::pair<cv::Vec2f, float>> out(3, {cv::Vec2f(7, 7), 7.0f});
  m.MatchWithHint(img0, img1, {10, 20, 30, 40, 50}, out);
  ASSERT_EQ(out.size(), 60u);
  EXPECT_EQ(out[0].first, cv::Vec2f(7, 7));  // present entries of rows not refined stay
  EXPECT_NEAR(out[10].first[0], 3, 1e-6);
  EXPECT_NEAR(out[10].first[1], 0, 1e-6);
  EXPECT_GT(out[10].second, 0.95f);
  EXPECT_NEAR(out[20].first[0], 3, 1e-6);
  EXPECT_EQ(out[30].first, cv::Vec2f(0, 0));
  EXPECT_EQ(out[30].second, 0.0f);
  EXPECT_EQ(out[40].second, 0.0f);
  EXPECT_EQ(out[50].second, 0.0f);  // no hint
}

TEST(BlockMatcherHint, WindowEmptiedByTheSearchStartKeepsTheOutput) {
  BlockMatcher m;
  m.Init(kBeltW, kBeltH, kRows, kCols, 100, 100, 0.1f, false, FullRegions(),
         std::vector<cv::Rect>(kRows, cv::Rect(50, 0, 10, 18)));  // search starts at x = 50
  const cv::Mat img = Texture({kBeltW, kBeltH}, 29);
  std::vector<std::vector<MatchedRect>> hints(kRows);
  hints[10] = {{cv::Rect(0, 170, 8, 35), cv::Vec2f(0, 0), 0.9f, 0.8f}};  // window x 0..15
  m.SetHintMatches(hints, 1, 1);
  std::vector<std::pair<cv::Vec2f, float>> out;
  m.MatchWithHint(img, img, {10}, out);
  EXPECT_EQ(out[10].first, cv::Vec2f(0, 0));
  EXPECT_EQ(out[10].second, 0.0f);
}

}  // namespace
}  // namespace dynamic_stitcher
}  // namespace vlm
