/*
 * Checks the conversions between a pair of per-lens stitch maps and the interleaved buffer, four
 * floats a pixel, that carries both. On the way in, ConvertTo2FisheyeMergedMap squeezes each
 * lens's u into its half of a shared range and MergeUVMap interleaves the two maps;
 * StitchMapFromImageCPUData undoes both steps. Each step is pinned alone, then in a round trip,
 * then with input that has to be refused. Values are compared exactly, without a tolerance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <vector>

#include "Algo/CvUtil.h"
#include "Algo/DynamicStitcher.h"
#include "MediaTexture/ImageCPUData.h"
#include "iosource/test/media_test_support.h"

namespace zelrender {
namespace {

using vlm::test::LogCapture;

// The byte count follows `values`, not the dimensions, so a case can declare a size its data
// doesn't fill: 2x2 needs 16 floats, or 64 bytes, while 15 floats give 60.
std::shared_ptr<ImageCPUData> Buffer(int width, int height, const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return std::make_shared<ImageCPUData>(ImageCPUData::Usage::StitchUVMap, width, height,
                                        std::move(bytes));
}

cv::Mat RandomMap(int rows, int cols, uint64_t seed) {
  cv::Mat map(rows, cols, CV_32FC2);
  cv::RNG rng(seed);
  rng.fill(map, cv::RNG::UNIFORM, 0.0, 1.0);
  return map;
}

TEST(MergeUVMap, InterleavesBothLenses) {
  cv::Mat left(1, 1, CV_32FC2, cv::Scalar(0.25, 0.5));
  cv::Mat right(1, 1, CV_32FC2, cv::Scalar(0.75, 0.125));
  float out[4] = {-1, -1, -1, -1};
  MergeUVMap(left, right, out);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.75f);
  EXPECT_EQ(out[3], 0.125f);

  // Different seeds expose swapped lenses, and unequal sides expose swapped rows and columns.
  const cv::Mat l = RandomMap(7, 13, 1), r = RandomMap(7, 13, 2);
  std::vector<float> buf(7 * 13 * 4);
  MergeUVMap(l, r, buf.data());
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 13; ++x) {
      // Pixels are packed row by row, four floats each: (y=1, x=2) starts at (13 + 2) * 4 = 60.
      const float* p = &buf[(y * 13 + x) * 4];
      ASSERT_EQ(p[0], l.at<cv::Vec2f>(y, x)[0]);
      ASSERT_EQ(p[1], l.at<cv::Vec2f>(y, x)[1]);
      ASSERT_EQ(p[2], r.at<cv::Vec2f>(y, x)[0]);
      ASSERT_EQ(p[3], r.at<cv::Vec2f>(y, x)[1]);
    }
  }
}

// An empty map is skipped silently, while mismatched sizes and column views are also logged. Rows
// of a column view are as far apart as in the 8-wide parent, so reading one as a single run would
// pick up neighbouring columns.
TEST(MergeUVMap, WritesNothingForMapsItCannotReadWhole) {
  const cv::Mat big = RandomMap(8, 8, 3);
  const struct Case {
    const char* name;
    cv::Mat left, right;
    bool logged;
  } cases[] = {
      {"empty left", cv::Mat(0, 0, CV_32FC2), big, false},
      {"right smaller", big, RandomMap(4, 8, 4), true},
      {"right larger", RandomMap(4, 8, 5), big, true},
      {"left a column view", big.colRange(0, 4), RandomMap(8, 4, 6), true},
      {"right a column view", RandomMap(8, 4, 7), big.colRange(2, 6), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for the largest map plus one spare pixel, filled with a value outside the maps' 0 to 1
    // range so that a stray write shows.
    std::vector<float> buf(8 * 8 * 4 + 4, -7.0f);
    LogCapture capture;
    MergeUVMap(c.left, c.right, buf.data());
    const std::string log = capture.Stop();
    for (float v : buf) ASSERT_EQ(v, -7.0f);
    EXPECT_EQ(log.find("merge uv map") != std::string::npos, c.logged) << log;
  }
}

// The left lens gets u * 0.5 and the right u * 0.5 + 0.5, with v untouched. A u of -1 has no
// special treatment: it becomes -0.5 on the left and 0 on the right.
TEST(ConvertTo2FisheyeMergedMap, HalvesUAndShiftsTheRightLens) {
  const struct Case {
    float u, v;
    bool isLeft;
    float wantU, wantV;
  } cases[] = {
      {1.0f, 0.3f, true, 0.5f, 0.3f},   {1.0f, 0.3f, false, 1.0f, 0.3f},
      {0.0f, 0.7f, true, 0.0f, 0.7f},   {0.0f, 0.7f, false, 0.5f, 0.7f},
      {-1.0f, -1.0f, true, -0.5f, -1.0f}, {-1.0f, -1.0f, false, 0.0f, -1.0f},
  };
  for (const Case& c : cases) {
    cv::Mat in(1, 1, CV_32FC2, cv::Scalar(c.u, c.v));
    const cv::Mat out = ConvertTo2FisheyeMergedMap(in, c.isLeft);
    ASSERT_EQ(out.type(), CV_32FC2);
    EXPECT_EQ(out.at<cv::Vec2f>(0, 0)[0], c.wantU) << c.u << " " << c.isLeft;
    EXPECT_EQ(out.at<cv::Vec2f>(0, 0)[1], c.wantV);
  }
}

TEST(ConvertTo2FisheyeMergedMap, ReadsViewsThroughTheirStride) {
  const cv::Mat big = RandomMap(6, 10, 8);
  // The view is 5 pixels wide but its rows lie 10 apart, so code that assumes packed rows goes
  // wrong from the second row on.
  const cv::Mat view = big(cv::Rect(3, 1, 5, 4));
  const cv::Mat out = ConvertTo2FisheyeMergedMap(view, false);
  ASSERT_EQ(out.size(), view.size());
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      ASSERT_EQ(out.at<cv::Vec2f>(y, x)[0], view.at<cv::Vec2f>(y, x)[0] * 0.5f + 0.5f);
      ASSERT_EQ(out.at<cv::Vec2f>(y, x)[1], view.at<cv::Vec2f>(y, x)[1]);
    }
  }
}

// The same four floats are read both ways. As merged data, left u is 0.25 * 2 = 0.5 and right u is
// (0.75 - 0.5) * 2 = 0.5; as per-lens data they come out unchanged.
TEST(StitchMapFromImageCPUData, SplitsMergedAndPerLensBuffers) {
  const auto buf = Buffer(1, 1, {0.25f, 0.5f, 0.75f, 0.125f});
  const struct Case {
    bool merged;
    cv::Vec2f left, right;
  } cases[] = {
      {true, {0.5f, 0.5f}, {0.5f, 0.125f}},
      {false, {0.25f, 0.5f}, {0.75f, 0.125f}},
  };
  for (const Case& c : cases) {
    cv::Mat l, r;
    DynamicStitcher::StitchMapFromImageCPUData(buf.get(), c.merged, l, r);
    ASSERT_EQ(l.type(), CV_32FC2);
    ASSERT_EQ(r.size(), cv::Size(1, 1));
    EXPECT_EQ(l.at<cv::Vec2f>(0, 0), c.left);
    EXPECT_EQ(r.at<cv::Vec2f>(0, 0), c.right);
  }
}

TEST(StitchMapFromImageCPUData, RoundTripsPerLensMapsAndReusesStorage) {
  // Multiples of 1/256 stay exact through halving and shifting.
  cv::Mat left = RandomMap(9, 17, 9), right = RandomMap(9, 17, 10);
  for (cv::Mat* m : {&left, &right}) {
    m->forEach<cv::Vec2f>([](cv::Vec2f& p, const int*) {
      // For example, 0.3 becomes 77/256; the right lens stores it as 77/512 + 1/2 = 333/512, which
      // converts back without rounding.
      p[0] = std::round(p[0] * 256.0f) / 256.0f;
      p[1] = std::round(p[1] * 256.0f) / 256.0f;
    });
  }
  std::vector<float> merged(9 * 17 * 4);
  MergeUVMap(ConvertTo2FisheyeMergedMap(left, true), ConvertTo2FisheyeMergedMap(right, false),
             merged.data());
  const auto buf = Buffer(17, 9, merged);
  cv::Mat l(9, 17, CV_32FC2), r(9, 17, CV_32FC2);
  // Kept to show that outputs which already have the right size and type are filled in place.
  const uchar* lData = l.data;
  const uchar* rData = r.data;
  DynamicStitcher::StitchMapFromImageCPUData(buf.get(), true, l, r);
  EXPECT_EQ(l.data, lData);
  EXPECT_EQ(r.data, rData);
  EXPECT_EQ(cv::norm(l, left, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(r, right, cv::NORM_INF), 0.0);

  // Outputs of another size, or wrapping outside memory, get storage of their own.
  std::vector<float> outside(9 * 17 * 2, 0.0f);
  // Size and type match here too, so what sets this apart from `l` is that the matrix doesn't own
  // its pixels.
  cv::Mat wrapped(9, 17, CV_32FC2, outside.data());
  cv::Mat small(2, 2, CV_32FC2);
  DynamicStitcher::StitchMapFromImageCPUData(buf.get(), true, wrapped, small);
  EXPECT_NE(static_cast<void*>(wrapped.data), static_cast<void*>(outside.data()));
  EXPECT_EQ(outside[0], 0.0f);
  EXPECT_EQ(small.size(), cv::Size(17, 9));
  EXPECT_EQ(cv::norm(small, right, cv::NORM_INF), 0.0);
}

// The "huge size" case needs 2^30 * 2^30 * 16 = 2^64 bytes, which wraps to 0 in 64-bit arithmetic,
// so a plain product would seem to fit the buffer.
TEST(StitchMapFromImageCPUData, BuffersItCannotTrustLeaveTheMapsEmpty) {
  const struct Case {
    const char* name;
    std::shared_ptr<ImageCPUData> data;
  } cases[] = {
      {"null", nullptr},
      {"one float short", Buffer(2, 2, std::vector<float>(15, 0.5f))},
      {"no bytes", Buffer(4, 4, {})},
      {"zero width", Buffer(0, 4, std::vector<float>(16, 0.5f))},
      {"negative height", Buffer(2, -2, std::vector<float>(16, 0.5f))},
      {"huge size", Buffer(1 << 30, 1 << 30, std::vector<float>(16, 0.5f))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start filled, so finding them empty proves that a refusal clears old maps.
    cv::Mat l = RandomMap(2, 2, 11), r = RandomMap(2, 2, 12);
    LogCapture capture;
    DynamicStitcher::StitchMapFromImageCPUData(c.data.get(), true, l, r);
    EXPECT_NE(capture.Stop().find("bad buffer"), std::string::npos);
    EXPECT_TRUE(l.empty());
    EXPECT_TRUE(r.empty());
  }
}

}  // namespace
}  // namespace zelrender
