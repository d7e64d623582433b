// The threaded map remap: the row bands, the eight samplers, the interpolated smaller map with
// its horizontal wrap, and the (0, 0) "no source" entry.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "blender3d_rig.h"
#include "multilens_stitcher/Blender3D/getImageThreaded.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace {

using vlm::stitcher_ostra::getImageThreaded;
using vlm::stitcher_ostra::Vec1b;

// A float source whose element (y, x) is (x, y): a pixel sampler then returns its clamped or
// wrapped point itself.
cv::Mat identitySource(int rows, int cols) {
  cv::Mat src(rows, cols, CV_32FC2);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) src.at<cv::Vec2f>(y, x) = cv::Vec2f(x + 1000.0f, y + 1000.0f);
  return src;
}

TEST(Blender3DRemap, BandsCoverEveryRowWhateverTheThreadCount) {
  cv::Mat src(32, 32, CV_8UC1);
  cv::randu(src, 0, 255);
  cv::Mat map(10, 16, CV_32FC2);
  cv::randu(map, 0.05, 0.95);
  cv::Mat one(10, 16, CV_8UC1, cv::Scalar(7));
  getImageThreaded<Vec1b>(src, one, map, 0, 1, 1);
  // 10 rows on 6 threads: bands of 2 rows, the sixth thread has none.
  for (const int threads : {6, 7, 10, 13}) {
    cv::Mat out(10, 16, CV_8UC1, cv::Scalar(7));
    getImageThreaded<Vec1b>(src, out, map, 0, 1, threads);
    EXPECT_EQ(cv::countNonZero(out != one), 0) << threads;
  }
  cv::Mat none(10, 16, CV_8UC1, cv::Scalar(7));
  getImageThreaded<Vec1b>(src, none, map, 0, 1, 0);
  EXPECT_EQ(cv::countNonZero(none != 7), 0);
}

struct SamplerCase {
  int border, normalised;
  cv::Vec2f point;
  cv::Vec2f expect;  // minus 1000 (the identity source's offset)
};

TEST(Blender3DRemap, SamplerTableByBorderAndUnits) {
  const cv::Mat src = identitySource(50, 100);
  const SamplerCase cases[] = {
      {0, 0, {-1, -1}, {0, 0}},         // clamp, clamp
      {2, 0, {-1, 10}, {99, 10}},       // x wraps: column 99
      {1, 0, {-1, -1}, {0, 49}},        // y wraps
      {3, 0, {100.5f, 51}, {0.5f, 1}},  // both wrap
      {0, 0, {120, 60}, {99, 49}},
      {0, 1, {1, 1}, {99, 49}},  // normalised (1, 1): the last pixel
      {0, 1, {0.5f, 0.5f}, {49.5f, 24.5f}},
      {2, 1, {-0.01f, 0.2f}, {98.01f, 9.8f}},
      {1, 1, {0.2f, -0.5f}, {19.8f, 25.5f}},
      {3, 1, {1.5f, 1.5f}, {48.5f, 23.5f}},
  };
  for (const SamplerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.border << "/" << c.normalised << " " << c.point);
    cv::Mat map(1, 1, CV_32FC2, cv::Scalar(c.point[0], c.point[1]));
    cv::Mat out(1, 1, CV_32FC2, cv::Scalar(-1, -1));
    getImageThreaded<cv::Vec2f>(src, out, map, c.border, c.normalised, 1);
    const cv::Vec2f got = out.at<cv::Vec2f>(0, 0) - cv::Vec2f(1000, 1000);
    EXPECT_NEAR(got[0], c.expect[0], 2e-3);
    EXPECT_NEAR(got[1], c.expect[1], 2e-3);
  }
}

TEST(Blender3DRemap, NormalisedCentreOfAFiveByFiveImage) {
  cv::Mat src(5, 5, CV_8UC3);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) src.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 10, y * 10, 200);
  cv::Mat map(1, 1, CV_32FC2, cv::Scalar(0.5, 0.5));
  cv::Mat out(1, 1, CV_8UC3, cv::Scalar::all(0));
  getImageThreaded<cv::Vec3b>(src, out, map, 0, 1, 1);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(20, 20, 200));
}

TEST(Blender3DRemap, QuarterSizeMapIsInterpolatedWithAWrap) {
  // A 3 x 2 map over a 12 x 8 destination (scale 0.25); the map holds pixel positions of the
  // identity source, so the destination shows the interpolated map.
  const cv::Mat src = identitySource(40, 40);
  cv::Mat map(2, 3, CV_32FC2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) map.at<cv::Vec2f>(y, x) = cv::Vec2f(10.0f * x + 4, 20.0f * y + 4);
  cv::Mat out(8, 12, CV_32FC2, cv::Scalar::all(0));
  getImageThreaded<cv::Vec2f>(src, out, map, 0, 0, 6);
  auto at = [&](int r, int c) { return out.at<cv::Vec2f>(r, c) - cv::Vec2f(1000, 1000); };
  for (int j = 0; j < 3; ++j) EXPECT_EQ(at(0, 4 * j), cv::Vec2f(10.0f * j + 4, 4)) << j;
  // Columns 9..11 lie between the last map column (x 24) and the first (x 4).
  const float weights[] = {0.25f, 0.5f, 0.75f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(at(0, 9 + k)[0], (1 - weights[k]) * 24 + weights[k] * 4, 1e-4) << k;
  }
  // Rows beyond 4 repeat the last map row; row 2 lies half way.
  EXPECT_NEAR(at(2, 0)[1], 14.0f, 1e-4);
  for (int r = 4; r < 8; ++r) EXPECT_EQ(at(r, 4), cv::Vec2f(14, 24)) << r;
}

TEST(Blender3DRemap, ZeroEntryKeepsTheDestination) {
  cv::Mat src(4, 4, CV_8UC1, cv::Scalar(200));
  cv::Mat map(2, 2, CV_32FC2, cv::Scalar(0.5, 0.5));
  map.at<cv::Vec2f>(1, 0) = cv::Vec2f(0, 0);
  map.at<cv::Vec2f>(1, 1) = cv::Vec2f(0, 0.25f);  // only both zero counts
  cv::Mat out(2, 2, CV_8UC1, cv::Scalar(7));
  getImageThreaded<Vec1b>(src, out, map, 0, 1, 2);
  EXPECT_EQ(out.at<uchar>(0, 0), 200);
  EXPECT_EQ(out.at<uchar>(1, 0), 7);
  EXPECT_EQ(out.at<uchar>(1, 1), 200);
}

TEST(Blender3DRemap, MismatchedTypesWriteNothing) {
  cv::Mat src3(4, 4, CV_8UC3, cv::Scalar::all(200));
  cv::Mat map(2, 2, CV_32FC2, cv::Scalar(0.5, 0.5));
  cv::Mat out(2, 2, CV_8UC1, cv::Scalar(7));
  getImageThreaded<Vec1b>(src3, out, map, 0, 1, 2);  // source of another type
  cv::Mat map1(2, 2, CV_32FC1, cv::Scalar(0.5));
  cv::Mat src(4, 4, CV_8UC1, cv::Scalar(200));
  getImageThreaded<Vec1b>(src, out, map1, 0, 1, 2);  // map not two floats
  getImageThreaded<Vec1b>(src, out, map, 4, 0, 2);   // border outside the table
  EXPECT_EQ(cv::countNonZero(out != 7), 0);
}

}  // namespace

namespace {

// The x4 rendering written out point by point: the map interpolated with its wrap, then the
// normalised clamp sampler.
cv::Vec2f mapAt(const cv::Mat& map, float x, float y) {
  if (x < 0) x = std::fmod(x, static_cast<float>(map.cols)) + map.cols;
  if (x >= map.cols) x = std::fmod(x, static_cast<float>(map.cols));
  y = std::min(std::max(y, 0.0f), static_cast<float>(map.rows - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = x0 + 1 == map.cols ? 0 : x0 + 1, y1 = std::min(y0 + 1, map.rows - 1);
  const float fx = x - x0, fy = y - y0;
  return (1 - fx) * (1 - fy) * map.at<cv::Vec2f>(y0, x0) +
         fx * (1 - fy) * map.at<cv::Vec2f>(y0, x1) + (1 - fx) * fy * map.at<cv::Vec2f>(y1, x0) +
         fx * fy * map.at<cv::Vec2f>(y1, x1);
}

template <typename T>
void expectRenderFollowsThePointRule(int type, cv::Size size) {
  cv::RNG rng(14);
  cv::Mat src(37, 53, type);
  rng.fill(src, cv::RNG::UNIFORM, 0, 256);
  cv::Mat map(13, 17, CV_32FC2);
  rng.fill(map, cv::RNG::UNIFORM, -0.1, 1.1);
  map.at<cv::Vec2f>(3, 4) = cv::Vec2f(0, 0);
  map.at<cv::Vec2f>(3, 5) = cv::Vec2f(0, 0);
  map.at<cv::Vec2f>(7, 9) = cv::Vec2f(std::nanf(""), 0.5f);
  cv::Mat out(size, type, cv::Scalar::all(0));
  getImageThreaded<T>(src, out, map, 0, 1, 6);
  const float sx = 17.0f / size.width, sy = 13.0f / size.height;
  int mismatches = 0;
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) {
      const cv::Vec2f p = mapAt(map, c * sx, r * sy);
      T expect = T::all(0);
      if (!(p[0] == 0 && p[1] == 0)) {
        vlm::stitcher_ostra::Transform::slerpNorm00(src, p, expect, src.channels());
      }
      mismatches += out.at<T>(r, c) != expect;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Blender3DRemap, RenderingFollowsThePointRuleExactly) {
  // x4 (where the element at four times a (0, 0) map entry stays black) and a width that
  // leaves a remainder of elements.
  for (const cv::Size size : {cv::Size(68, 52), cv::Size(71, 50)}) {
    SCOPED_TRACE(size);
    expectRenderFollowsThePointRule<cv::Vec3b>(CV_8UC3, size);
    expectRenderFollowsThePointRule<Vec1b>(CV_8UC1, size);
  }
  cv::Mat src(37, 53, CV_8UC3, cv::Scalar::all(90));
  cv::Mat map(13, 17, CV_32FC2, cv::Scalar(0.5, 0.5));
  map.at<cv::Vec2f>(3, 4) = cv::Vec2f(0, 0);
  cv::Mat out(52, 68, CV_8UC3, cv::Scalar::all(0));
  getImageThreaded<cv::Vec3b>(src, out, map, 0, 1, 6);
  EXPECT_EQ(out.at<cv::Vec3b>(12, 16), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(12, 17), cv::Vec3b(90, 90, 90));  // (0.375, 0.375) is sampled
}

}  // namespace

namespace {

// Every sampler, element type and map form on seeded random inputs of awkward sizes, pinned to
// the byte: the vectorised paths must give what the one-element paths gave.
struct PinCase {
  int type;
  int border, normalised;
  cv::Size src, map, dst;
  uint64_t digest;
};

cv::Mat pinnedRemap(const PinCase& c, cv::RNG& rng) {
  cv::Mat src(c.src, c.type);
  rng.fill(src, cv::RNG::UNIFORM, 0, c.type == CV_32FC2 ? 100 : 256);
  cv::Mat map(c.map, CV_32FC2);
  if (c.normalised) {
    rng.fill(map, cv::RNG::UNIFORM, -0.15, 1.15);
  } else {
    rng.fill(map, cv::RNG::UNIFORM, -3.0, c.src.width + 3.0);
  }
  for (int k = 0; k < 7; ++k) {
    map.at<cv::Vec2f>(rng.uniform(0, map.rows), rng.uniform(0, map.cols)) = cv::Vec2f(0, 0);
  }
  cv::Mat out(c.dst, c.type, cv::Scalar::all(7));
  if (c.type == CV_32FC2) getImageThreaded<cv::Vec2f>(src, out, map, c.border, c.normalised, 5);
  if (c.type == CV_8UC3) getImageThreaded<cv::Vec3b>(src, out, map, c.border, c.normalised, 5);
  if (c.type == CV_8UC1) getImageThreaded<Vec1b>(src, out, map, c.border, c.normalised, 5);
  return out;
}

// A source on a buffer of its exact size, sampled all over its last rows and columns: the
// address checker catches a read past the end.
template <typename T>
void expectNoReadPastTheSource() {
  const int rows = 9, cols = 11, channels = T::channels;
  std::vector<uchar> buffer(static_cast<size_t>(rows * cols * channels));
  cv::RNG rng(7);
  for (uchar& b : buffer) b = static_cast<uchar>(rng.uniform(0, 256));
  const cv::Mat src(rows, cols, cv::traits::Type<T>::value, buffer.data());
  cv::Mat map(6, 8, CV_32FC2);
  for (int r = 0; r < map.rows; ++r)
    for (int c = 0; c < map.cols; ++c)
      map.at<cv::Vec2f>(r, c) = cv::Vec2f(0.5f + c / 14.0f, 0.6f + r / 12.5f);
  cv::Mat out(24, 32, src.type(), cv::Scalar::all(0));
  getImageThreaded<T>(src, out, map, 0, 1, 2);
  int mismatches = 0;
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) {
      T expect = T::all(0);
      vlm::stitcher_ostra::Transform::slerpNorm00(src, mapAt(map, c * 0.25f, r * 0.25f), expect,
                                                  channels);
      mismatches += out.at<T>(r, c) != expect;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Blender3DRemap, RenderingReadsNothingPastTheSource) {
  expectNoReadPastTheSource<Vec1b>();
  expectNoReadPastTheSource<cv::Vec3b>();
}

TEST(Blender3DRemap, OutputsArePinnedOnRandomInputs) {
  const PinCase cases[] = {
      {CV_8UC3, 0, 1, {41, 29}, {13, 11}, {53, 45}, 14091521328568231818ull},
      {CV_8UC1, 0, 1, {41, 29}, {13, 11}, {53, 45}, 14790267460051896365ull},
      // fewer elements than one vector:
      {CV_8UC3, 0, 1, {41, 29}, {13, 11}, {7, 3}, 4455721996251171887ull},
      {CV_8UC1, 0, 1, {64, 48}, {16, 12}, {64, 48}, 12076452292466590352ull},
      // a map of dst's size:
      {CV_8UC3, 0, 1, {41, 29}, {53, 45}, {53, 45}, 13171771681572555879ull},
      {CV_8UC1, 0, 1, {41, 29}, {53, 45}, {53, 45}, 9757242770920778612ull},
      {CV_8UC3, 1, 1, {41, 29}, {13, 11}, {53, 45}, 14421244144182544067ull},
      {CV_8UC1, 2, 1, {41, 29}, {13, 11}, {53, 45}, 1324275489512618907ull},
      {CV_8UC3, 3, 1, {41, 29}, {53, 45}, {53, 45}, 4175879806065282899ull},
      {CV_8UC3, 0, 0, {41, 29}, {13, 11}, {53, 45}, 13132726668222576869ull},
      {CV_8UC1, 1, 0, {41, 29}, {53, 45}, {53, 45}, 209100819373610053ull},
      {CV_8UC3, 2, 0, {41, 29}, {53, 45}, {53, 45}, 5570681116133421577ull},
      {CV_8UC1, 3, 0, {41, 29}, {13, 11}, {53, 45}, 10197358025928302618ull},
      {CV_32FC2, 0, 0, {41, 29}, {53, 45}, {53, 45}, 1168672554546427680ull},
      {CV_32FC2, 0, 0, {41, 29}, {13, 11}, {53, 45}, 5849986914086272907ull},
      {CV_32FC2, 3, 1, {41, 29}, {53, 45}, {53, 45}, 14616279151452392335ull},
  };
  cv::RNG rng(35);
  for (const PinCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " sampler " << c.border << "/"
                                    << c.normalised << " map " << c.map << " dst " << c.dst);
    EXPECT_EQ(b3d_test::digest(pinnedRemap(c, rng)), c.digest);
  }
}

}  // namespace
