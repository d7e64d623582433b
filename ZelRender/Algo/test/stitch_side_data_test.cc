#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Algo/StitchSideData.h"
#include "Algo/StitcherImpl.h"
#include "Algo/test/stitch_maps_fakes.h"
#include "MediaTexture/ImageCPUData.h"
#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using test::BlenderScript;
using test::InstallBlender;
using vlm::test::CountOf;
using vlm::test::LogCapture;
using Usage = ImageCPUData::Usage;

std::vector<float> Floats(const ImageCPUData& d) {
  std::vector<float> out(d.GetSize() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), d.GetData(), out.size() * sizeof(float));
  return out;
}

// A map whose value says where it is: x + 1000 y (+ offset).
cv::Mat Ramp(int rows, int cols, float offset = 0.0f) {
  cv::Mat m(rows, cols, CV_32FC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<float>(y, x) = x + 1000.0f * y + offset;
  return m;
}

class SideDataTest : public testing::Test {
 protected:
  StitcherImpl stitcher_{"garbage", 8, 4, 0.1, 0};
  BlenderScript script_;
};

TEST(StitchSideData, MergedLensMapRecord) {
  cv::Mat left(3, 5, CV_32FC2), right(3, 5, CV_32FC2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      left.at<cv::Vec2f>(y, x) = {x * 0.1f, y * 0.1f};
      right.at<cv::Vec2f>(y, x) = {1.0f + x, 2.0f + y};
    }
  const auto rec = StitchMapFrom(left, right);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->GetUsage(), Usage::StitchUVMap);
  EXPECT_EQ(rec->GetWidth(), 5);
  EXPECT_EQ(rec->GetHeight(), 3);
  ASSERT_EQ(rec->GetSize(), 16u * 5 * 3);
  const auto f = Floats(*rec);
  const size_t at = (2 * 5 + 4) * 4;  // pixel (4, 2)
  EXPECT_FLOAT_EQ(f[at + 0], 0.4f);
  EXPECT_FLOAT_EQ(f[at + 1], 0.2f);
  EXPECT_FLOAT_EQ(f[at + 2], 5.0f);
  EXPECT_FLOAT_EQ(f[at + 3], 4.0f);
}

TEST(StitchSideData, MergedLensMapOfUnequalMapsStaysZero) {
  LogCapture log;
  const auto rec = StitchMapFrom(cv::Mat(3, 5, CV_32FC2, cv::Scalar(7, 7)),
                                 cv::Mat(2, 5, CV_32FC2, cv::Scalar(7, 7)));
  EXPECT_GE(CountOf(log.Stop(), "merge uv map"), 1u);
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->GetSize(), 16u * 5 * 3);
  for (float v : Floats(*rec)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(StitchMapFrom(cv::Mat(0, 0, CV_32FC2), cv::Mat(0, 0, CV_32FC2))->GetSize(), 0u);
}

TEST(StitchSideData, AlphaRecordPacksRowsOfViews) {
  const cv::Mat big = Ramp(6, 9);
  const struct Case {
    const char* name;
    cv::Mat map;
  } cases[] = {
      {"continuous", big},
      {"view of columns 2..6, rows 1..4", big(cv::Rect(2, 1, 5, 4))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rec = StitchAlphaMapFrom(c.map);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->GetUsage(), Usage::StitchAlphaMap);
    EXPECT_EQ(rec->GetWidth(), c.map.cols);
    EXPECT_EQ(rec->GetHeight(), c.map.rows);
    const auto f = Floats(*rec);
    ASSERT_EQ(f.size(), c.map.total());
    for (int y = 0; y < c.map.rows; ++y)
      for (int x = 0; x < c.map.cols; ++x)
        ASSERT_EQ(f[y * c.map.cols + x], c.map.at<float>(y, x)) << x << "," << y;
  }
}

TEST_F(SideDataTest, WithoutReadyBlenderBothGettersAnswerEmpty) {
  EXPECT_FALSE(GetColorAdjustMap(stitcher_, 16, 8));
  EXPECT_FALSE(GetFisheyeAlphaMap(stitcher_, 16, 8, 0.1f));
  InstallBlender(stitcher_, script_);
  stitcher_.blenderReady_ = false;
  EXPECT_FALSE(GetColorAdjustMap(stitcher_, 16, 8));
  EXPECT_FALSE(GetFisheyeAlphaMap(stitcher_, 16, 8, 0.1f));
  EXPECT_TRUE(script_.calls.empty());
}

TEST_F(SideDataTest, ColorAdjustMapIsCachedPerSize) {
  InstallBlender(stitcher_, script_);
  script_.colorAdjust = [](int w, int h) { return Ramp(h, w, 0.5f); };
  const auto a = GetColorAdjustMap(stitcher_, 1024, 512);
  const auto b = GetColorAdjustMap(stitcher_, 1024, 512);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(script_.calls.size(), 1u);
  EXPECT_EQ(a->GetUsage(), Usage::ColorAdjustMap);
  EXPECT_EQ(a->GetWidth(), 1024);
  EXPECT_EQ(a->GetHeight(), 512);
  const auto f = Floats(*a);
  ASSERT_EQ(f.size(), 1024u * 512);
  EXPECT_EQ(f[3 * 1024 + 7], 3007.5f);

  const auto c = GetColorAdjustMap(stitcher_, 1024, 513);
  ASSERT_TRUE(c);
  EXPECT_NE(c, a);
  EXPECT_EQ(stitcher_.colorAdjustMap_, c);
  EXPECT_EQ(c->GetHeight(), 513);
  EXPECT_EQ(script_.calls.size(), 2u);
  EXPECT_EQ(a->GetHeight(), 512);  // a replaced record stays valid for its holders
}

TEST_F(SideDataTest, ColorAdjustMapFailures) {
  InstallBlender(stitcher_, script_);
  const struct Case {
    const char* name;
    std::function<cv::Mat(int, int)> answer;
    const char* log;
  } cases[] = {
      {"no map for the lens type", nullptr,
       "calculate color adjust map fail, because not support lens type"},
      {"map of another size", [](int w, int h) { return Ramp(h, w - 1); },
       "is not the requested 32x16"},
  };
  script_.colorAdjust = [](int w, int h) { return Ramp(h, w); };
  const auto earlier = GetColorAdjustMap(stitcher_, 64, 32);
  ASSERT_TRUE(earlier);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.colorAdjust = c.answer;
    LogCapture log;
    EXPECT_FALSE(GetColorAdjustMap(stitcher_, 32, 16));
    EXPECT_EQ(CountOf(log.Stop(), c.log), 1u);
    EXPECT_EQ(stitcher_.colorAdjustMap_, earlier);
  }
}

TEST_F(SideDataTest, FisheyeAlphaMapSideBySideAndCached) {
  InstallBlender(stitcher_, script_);
  script_.masks = [](int w, int h) {
    return std::vector<cv::Mat>{cv::Mat(h, w, CV_32FC1, cv::Scalar(0.25)),
                                cv::Mat(h, w, CV_32FC1, cv::Scalar(0.75))};
  };
  const auto a = GetFisheyeAlphaMap(stitcher_, 960, 960, 0.1f);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetUsage(), Usage::FisheyeAlphaMap);
  EXPECT_EQ(a->GetWidth(), 1920);
  EXPECT_EQ(a->GetHeight(), 960);
  const auto f = Floats(*a);
  ASSERT_EQ(f.size(), 1920u * 960);
  EXPECT_FLOAT_EQ(f[5 * 1920 + 100], 0.25f);
  EXPECT_FLOAT_EQ(f[5 * 1920 + 1900], 0.75f);
  EXPECT_EQ(stitcher_.fisheyeAlphaBlendWidth_, 0.1f);

  const struct Case {
    const char* name;
    int w, h;
    float blend;
    bool same;
  } cases[] = {
      {"same request", 960, 960, 0.1f, true},
      {"blend width within 1e-6", 960, 960, 0.1f + 4e-7f, true},
      {"blend width 1e-5 apart", 960, 960, 0.1f + 1e-5f, false},
      {"other height", 960, 480, 0.1f + 1e-5f, false},
      {"other width", 480, 480, 0.1f + 1e-5f, false},
  };
  auto last = a;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t calls = script_.calls.size();
    const auto r = GetFisheyeAlphaMap(stitcher_, c.w, c.h, c.blend);
    ASSERT_TRUE(r);
    EXPECT_EQ(r == last, c.same);
    EXPECT_EQ(script_.calls.size(), calls + (c.same ? 0 : 1));
    EXPECT_EQ(r->GetWidth(), 2 * c.w);
    EXPECT_EQ(r->GetHeight(), c.h);
    last = r;
  }
}

TEST_F(SideDataTest, FisheyeAlphaMapFromUnusableMasksIsZero) {
  InstallBlender(stitcher_, script_);
  const struct Case {
    const char* name;
    std::function<std::vector<cv::Mat>(int, int)> masks;
  } cases[] = {
      {"three masks",
       [](int w, int h) { return std::vector<cv::Mat>(3, cv::Mat(h, w, CV_32FC1, 1.0)); }},
      {"none", nullptr},
      {"unequal heights",
       [](int w, int h) {
         return std::vector<cv::Mat>{cv::Mat(h, w, CV_32FC1, 1.0),
                                     cv::Mat(h + 1, w, CV_32FC1, 1.0)};
       }},
      {"wrong type",
       [](int w, int h) { return std::vector<cv::Mat>(2, cv::Mat(h, w, CV_8UC1, 1.0)); }},
  };
  float blend = 0.2f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.masks = c.masks;
    blend += 0.01f;  // a new computation each time
    LogCapture log;
    const auto r = GetFisheyeAlphaMap(stitcher_, 20, 10, blend);
    EXPECT_EQ(CountOf(log.Stop(), "calcFisheyeMaskv failed. return empty map."), 1u);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetWidth(), 40);
    EXPECT_EQ(r->GetHeight(), 10);
    const auto f = Floats(*r);
    ASSERT_EQ(f.size(), 400u);
    for (float v : f) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(stitcher_.fisheyeAlphaMap_, r);
  }
}

TEST_F(SideDataTest, FisheyeMasksOfOtherSizeAreResized) {
  InstallBlender(stitcher_, script_);
  script_.masks = [](int w, int h) {
    return std::vector<cv::Mat>{cv::Mat(h / 2, w / 2, CV_32FC1, cv::Scalar(1.0)),
                                cv::Mat(h / 2, w / 2, CV_32FC1, cv::Scalar(0.0))};
  };
  const auto r = GetFisheyeAlphaMap(stitcher_, 40, 20, 0.1f);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->GetSize(), 4u * 80 * 20);
  const auto f = Floats(*r);
  EXPECT_FLOAT_EQ(f[10 * 80 + 5], 1.0f);
  EXPECT_FLOAT_EQ(f[10 * 80 + 75], 0.0f);
}

}  // namespace
}  // namespace zelrender
