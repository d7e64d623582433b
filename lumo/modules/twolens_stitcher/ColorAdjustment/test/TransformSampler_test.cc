/*
 * Checks bilinear sampling at single positions and the whole-image remaps built on it. Two
 * switches run through the code: the mode selects wrapping or clamping per axis, and the norm flag
 * says whether positions are pixels or fractions of the source size. A position that cannot be
 * used leaves the output as it was, so the tests fill their outputs with a known value first; the
 * set-all form writes a fill value instead. The single samplers are held to hand-worked values.
 * The remaps are held to a scalar pixel-by-pixel form, to the public samplers and to cv::remap.
 */
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>

namespace {

using vlm::Transform;

template <typename T>
using SamplerFn = void (*)(const cv::Mat&, const cv::Vec<float, 2>&, T&, int);

template <typename T>
SamplerFn<T> samplerAt(int index) {
  // The index is mode + 4 * norm. The first digit of a name says whether x wraps, the second
  // whether y does, so index 6, slerpNorm10, wraps columns, clamps rows and takes fractions.
  const SamplerFn<T> table[8] = {
      &Transform::slerp00<T>,     &Transform::slerp01<T>,     &Transform::slerp10<T>,
      &Transform::slerp11<T>,     &Transform::slerpNorm00<T>, &Transform::slerpNorm01<T>,
      &Transform::slerpNorm10<T>, &Transform::slerpNorm11<T>};
  return table[index];
}

// 6 rows x 100 columns, channel k of (r, c) = 2r + c + 20k: bilinear samples of it are exact.
template <typename T>
cv::Mat gridImage() {
  cv::Mat image(6, 100, cv::traits::Type<T>::value);
  for (int r = 0; r < image.rows; ++r) {
    for (int c = 0; c < image.cols; ++c) {
      for (int k = 0; k < T::channels; ++k) {
        // The largest value with three channels is 2 * 5 + 99 + 40 = 149, so the grid also fits
        // 8-bit elements. At column 2 and row 3 channel 0 is 6 + 2 = 8.
        image.at<T>(r, c)[k] = static_cast<typename T::value_type>(2 * r + c + 20 * k);
      }
    }
  }
  return image;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Works as a marker because the grid holds no negative value.
constexpr double kUnchanged = -1;  // expected: the sentinel stays

struct SampleCase {
  const char* what;
  int sampler;  // index into slerp00 ... slerpNorm11
  float x, y;
  double channel0;  // expected channel 0 (channel k adds 20k); kUnchanged for none written
};

// slerpNorm00 scales by the size: 0.5 * 100 = 50 and 0.5 * 6 = 3 give 56. The other normalised
// samplers scale by the size less one: 49.5 and 2.5 give 54.5. Under wrap, 99.5 averages columns
// 99 and 0, 49.5 + 6 = 55.5. A position of -1e-9 is a trap: adding 100 in float yields exactly
// 100, one past the last index, and it has to end at 0. Scaling 1e37 by 99 overflows float to
// infinity, so nothing is written.
const SampleCase kSampleCases[] = {
    {"slerp00 exact element at (2, 3)", 0, 2, 3, 8},
    {"slerp00 beyond the last column", 0, 105, 3, 105},
    {"slerp00 before the first column", 0, -3, 3, 6},
    {"slerp00 above the first row", 0, 2, -4, 2},
    {"slerp00 below the last row", 0, 2, 100, 12},
    {"slerp10 half last, half first column", 2, 99.5f, 3, 55.5},
    {"slerp10 at -0.5 wraps the same", 2, -0.5f, 3, 55.5},
    {"slerp10 at cols reads column 0", 2, 100, 3, 6},
    {"slerp01 half last, half first row", 1, 2, 5.5f, 7},
    {"slerp11 tiny negative wraps to index 0", 3, -1e-9f, -1e-9f, 0},
    {"slerp00 tiny negative clamps to 0", 0, -1e-9f, -1e-9f, 0},
    {"slerpNorm00 centre reads column 50", 4, 0.5f, 0.5f, 56},
    {"slerpNorm10 centre reads 49.5", 6, 0.5f, 0.5f, 54.5},
    {"slerpNorm00 at 1 reads the last column", 4, 1, 1, 109},
    {"slerpNorm11 at 1 reads the last column", 7, 1, 1, 109},
    {"slerpNorm01 at (0, 1)", 5, 0, 1, 10},
    {"slerp00 at 1e30 clamps", 0, 1e30f, 1e30f, 109},
    {"slerp00 at -1e30 clamps", 0, -1e30f, -1e30f, 0},
    {"NaN x", 0, kNaN, 3, kUnchanged},
    {"NaN y under wrap", 3, 2, kNaN, kUnchanged},
    {"infinite x under wrap", 2, kInf, 3, kUnchanged},
    {"-inf y under clamp", 0, 2, -kInf, kUnchanged},
    {"normalised position scaled past float range", 7, 1e37f, 0.5f, kUnchanged},
};

// Empty fixture; it exists so that the tests below run once per element type, float and integer,
// with one to three channels.
template <typename T>
class SamplerTest : public ::testing::Test {};

using ElementTypes = ::testing::Types<cv::Vec<float, 1>, cv::Vec2f, cv::Vec3f,
                                      cv::Vec<ushort, 1>, cv::Vec3b>;
TYPED_TEST_SUITE(SamplerTest, ElementTypes);

TYPED_TEST(SamplerTest, TableOfPositions) {
  using T = TypeParam;
  using V = typename T::value_type;
  // Integer elements drop the fraction of the blended sum, so 55.5 is expected as 55; float
  // elements must match exactly.
  const bool integer = !std::is_floating_point<V>::value;
  const cv::Mat image = gridImage<T>();
  const V sentinel = static_cast<V>(7);
  for (const SampleCase& c : kSampleCases) {
    SCOPED_TRACE(c.what);
    T out = T::all(sentinel);
    samplerAt<T>(c.sampler)(image, cv::Vec2f(c.x, c.y), out, T::channels);
    for (int k = 0; k < T::channels; ++k) {
      if (c.channel0 == kUnchanged) {
        EXPECT_EQ(out[k], sentinel);
        continue;
      }
      const double v = c.channel0 + 20 * k;
      EXPECT_EQ(static_cast<double>(out[k]), integer ? std::trunc(v) : v) << "channel " << k;
    }
  }
}

// Positions such as 3e9 do not fit a 32-bit int, so they must be reduced or clamped before they
// become an index. Where they land is not fixed here, just that the value is one the grid can give
// in channel 0, from 0 to 109.
TYPED_TEST(SamplerTest, WrappedHugePositionsStayInside) {
  using T = TypeParam;
  const cv::Mat image = gridImage<T>();
  for (int sampler = 0; sampler < 8; ++sampler) {
    for (float v : {1e30f, -1e30f, 3e9f, -3e9f, 1e20f}) {
      T out = T::all(0);
      samplerAt<T>(sampler)(image, cv::Vec2f(v, v), out, 1);
      EXPECT_GE(static_cast<double>(out[0]), 0.0);
      EXPECT_LE(static_cast<double>(out[0]), 109.0);
    }
  }
}

TYPED_TEST(SamplerTest, ChannelCountAndEmptyImages) {
  using T = TypeParam;
  using V = typename T::value_type;
  const cv::Mat image = gridImage<T>();
  const V sentinel = static_cast<V>(3);
  T out = T::all(sentinel);
  // A channel count below the element's own writes the leading channels and leaves the others as
  // they were.
  Transform::slerp00<T>(image, cv::Vec2f(2, 3), out, 1);
  EXPECT_EQ(out[0], static_cast<V>(8));
  for (int k = 1; k < T::channels; ++k) EXPECT_EQ(out[k], sentinel);

  // A count of zero or less is a request for nothing, not an error.
  for (int channels : {0, -2}) {
    T kept = T::all(sentinel);
    Transform::slerp10<T>(image, cv::Vec2f(2, 3), kept, channels);
    EXPECT_EQ(kept, T::all(sentinel));
  }
  T kept = T::all(sentinel);
  Transform::slerp11<T>(cv::Mat(), cv::Vec2f(2, 3), kept, T::channels);
  // This image has columns and a type but no rows, so a check of the data pointer or of the
  // columns alone would not be a full test for emptiness.
  Transform::slerpNorm00<T>(cv::Mat(0, 5, image.type()), cv::Vec2f(0.5f, 0.5f), kept, 1);
  EXPECT_EQ(kept, T::all(sentinel));
}

// The whole-image remaps against the per-pixel samplers they are built from: every byte of the
// output must be the same, on seeded random maps that mix in-range, border, zero, NaN,
// infinite and huge positions, over odd sizes that leave partial groups and tiles.
template <bool WrapX, bool WrapY, vlm::twolens_detail::Scale S, typename T>
void scalarSample(const cv::Mat& image, const cv::Vec2f& p, T& out) {
  namespace d = vlm::twolens_detail;
  // prepare works out the source pixels and weights for the position and returns false when it
  // cannot be sampled; out then keeps its value.
  d::Cell cell{};
  if (d::prepare<WrapX, WrapY, S>(d::Source(image), p[0], p[1], cell))
    d::blendScalar(cell, out, image.channels());
}

// The remap worked out pixel by pixel from the scalar corner and blend forms.
template <typename T>
void referenceRemap(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat* mask,
                    int mode, int norm) {
  namespace d = vlm::twolens_detail;
  using S = d::Scale;
  typedef void (*Fn)(const cv::Mat&, const cv::Vec2f&, T&);
  // Same order as in samplerAt. Entry 4 is the one that scales by the full size; the three after
  // it scale by the size less one, and mixing them up would shift samples by up to a pixel.
  const Fn samplers[8] = {&scalarSample<false, false, S::kPixels, T>,
                          &scalarSample<false, true, S::kPixels, T>,
                          &scalarSample<true, false, S::kPixels, T>,
                          &scalarSample<true, true, S::kPixels, T>,
                          &scalarSample<false, false, S::kBySize, T>,
                          &scalarSample<false, true, S::kBySizeMinusOne, T>,
                          &scalarSample<true, false, S::kBySizeMinusOne, T>,
                          &scalarSample<true, true, S::kBySizeMinusOne, T>};
  const Fn sampler = samplers[mode + 4 * norm];
  // A map of another size is itself sampled bilinearly, with columns wrapped and rows clamped. For
  // a map of 34 columns and an output of 67, output column 2 reads map column 1.015.
  const bool sameSize = map.rows == dst.rows && map.cols == dst.cols;
  const float sy = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
  const float sx = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  for (int r = 0; r < dst.rows; ++r) {
    for (int c = 0; c < dst.cols; ++c) {
      if (mask && mask->at<uchar>(r, c) == 0) continue;
      // If the map cannot be sampled, p stays (0, 0), which both validity tests below reject.
      cv::Vec2f p(0.0f, 0.0f);
      if (sameSize) {
        p = map.at<cv::Vec2f>(r, c);
      } else {
        scalarSample<true, false, S::kPixels>(map, cv::Vec2f(static_cast<float>(c) * sx,
                                                             static_cast<float>(r) * sy), p);
      }
      // The masked form rejects (0, 0) alone, so negative positions pass and so does NaN, which
      // the sampler then refuses. The plain form needs both coordinates above 0, which NaN fails.
      const bool valid = mask ? (p[0] != 0.0f || p[1] != 0.0f) : (p[0] > 0.0f && p[1] > 0.0f);
      if (valid) sampler(src, p, dst.at<T>(r, c));
    }
  }
}

float randomCoordinate(std::mt19937& rng, int size, bool normalised) {
  const float special[] = {0.0f, -0.0f, kNaN, kInf, -kInf, 1e30f, -1e30f, 1e37f, -1e-9f,
                           1e-9f, 1.0f, static_cast<float>(size), static_cast<float>(size - 1),
                           0.5f, std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min()};
  // One draw in ten picks a special value, one in ten a whole number, and the rest are spread over
  // the source and a little past its edges.
  std::uniform_int_distribution<int> kind(0, 9);
  const int k = kind(rng);
  if (k == 0) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(special)) - 1);
    return special[pick(rng)];
  }
  if (k == 1) {
    std::uniform_int_distribution<int> whole(-2, size + 2);
    // Whole numbers put all the weight on one pixel per axis, and those near the ends fall on the
    // border rules.
    return static_cast<float>(whole(rng));
  }
  const float lo = normalised ? -0.2f : -3.0f;
  const float hi = normalised ? 1.2f : static_cast<float>(size) + 3.0f;
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

template <typename T>
cv::Mat randomSource(std::mt19937& rng, int rows, int cols) {
  cv::Mat src(rows, cols, cv::traits::Type<T>::value);
  typedef typename T::value_type V;
  // Integer sources use the full range of their type, so a blend that overflowed or lost its sign
  // would show.
  const double top =
      std::is_floating_point<V>::value ? 1000.0 : double(std::numeric_limits<V>::max());
  std::uniform_real_distribution<double> value(0.0, top);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < T::channels; ++k) src.at<T>(r, c)[k] = static_cast<V>(value(rng));
  return src;
}

template <typename T>
class RemapPinTest : public ::testing::Test {};

using RemapElementTypes =
    ::testing::Types<cv::Vec<float, 1>, cv::Vec2f, cv::Vec3f, cv::Vec4f, cv::Vec<ushort, 1>,
                     cv::Vec3w, cv::Vec3b, cv::Vec4b>;
TYPED_TEST_SUITE(RemapPinTest, RemapElementTypes);

TYPED_TEST(RemapPinTest, GetImageTMatchesScalarPerPixelForm) {
  typedef TypeParam T;
  struct Shape {
    int srcRows, srcCols, dstRows, dstCols, mapRows, mapCols;
  };
  const Shape shapes[] = {
      {7, 13, 5, 131, 5, 131},   // tails after groups of four and after a 64-column tile
      {1, 1, 3, 9, 3, 9},        // single-pixel source
      {33, 5, 19, 71, 19, 71},   // odd everything
      {6, 40, 17, 67, 9, 34},    // map interpolated to the output size
      {2, 3, 1, 3, 1, 3},        // shorter than one group
  };
  // A fixed seed makes failures repeatable. The generator runs on through the shapes, so inserting
  // a shape changes the data of those after it.
  std::mt19937 rng(5401);
  for (const Shape& s : shapes) {
    const cv::Mat src = randomSource<T>(rng, s.srcRows, s.srcCols);
    for (int norm = 0; norm < 2; ++norm) {
      cv::Mat map(s.mapRows, s.mapCols, CV_32FC2);
      for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.cols; ++c)
          map.at<cv::Vec2f>(r, c) = cv::Vec2f(randomCoordinate(rng, s.srcCols, norm == 1),
                                              randomCoordinate(rng, s.srcRows, norm == 1));
      cv::Mat mask(s.dstRows, s.dstCols, CV_8UC1);
      std::uniform_int_distribution<int> maskValue(0, 2);  // about a third masked out
      // The mask holds 0, 1 or 2: any nonzero value must select a pixel, not just 255.
      for (int r = 0; r < mask.rows; ++r)
        for (int c = 0; c < mask.cols; ++c)
          mask.at<uchar>(r, c) = static_cast<uchar>(maskValue(rng));
      for (int mode = 0; mode < 4; ++mode) {
        for (const bool masked : {false, true}) {
          SCOPED_TRACE(std::to_string(s.srcRows) + "x" + std::to_string(s.srcCols) + " -> " +
                       std::to_string(s.dstRows) + "x" + std::to_string(s.dstCols) + " mode " +
                       std::to_string(mode) + " norm " + std::to_string(norm) +
                       (masked ? " masked" : " plain"));
          // Both outputs start with the same 7s, so a pixel that one side writes and the other
          // skips counts as a difference.
          cv::Mat ours(s.dstRows, s.dstCols, src.type(), cv::Scalar::all(7));
          cv::Mat expected = ours.clone();
          if (masked) {
            Transform::getImageT<T>(src, ours, map, mask, mode, norm);
          } else {
            Transform::getImageT<T>(src, ours, map, mode, norm);
          }
          referenceRemap<T>(src, expected, map, masked ? &mask : nullptr, mode, norm);
          int firstDiff = -1;
          const size_t rowBytes = ours.cols * ours.elemSize();
          for (int r = 0; r < ours.rows && firstDiff < 0; ++r)
            if (std::memcmp(ours.ptr(r), expected.ptr(r), rowBytes) != 0) firstDiff = r;
          EXPECT_EQ(firstDiff, -1) << "first differing row";
        }
      }
    }
  }
}

TEST(SamplerTest16Bit, SumIsTruncatedNotRounded) {
  cv::Mat image(1, 2, CV_16UC1);
  image.at<ushort>(0, 0) = 100;
  image.at<ushort>(0, 1) = 101;
  cv::Vec<ushort, 1> out = cv::Vec<ushort, 1>::all(0);
  // The sum is 0.1 * 100 + 0.9 * 101 = 100.9, which rounding would turn into 101.
  Transform::slerp00(image, cv::Vec2f(0.9f, 0), out, 1);  // 100.9
  EXPECT_EQ(out[0], 100);
}

// Remaps of one-channel floats; the source value at (r, c) is c + 1000 r.
cv::Mat rampSource(int rows, int cols) {
  // The value names its own position: 1001 can come from nowhere but row 1, column 1 among the
  // whole pixels, so a test can read off where a sample was taken.
  cv::Mat src(rows, cols, CV_32FC1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) src.at<float>(r, c) = static_cast<float>(c + 1000 * r);
  return src;
}

struct ValidityCase {
  float x, y;
  bool plainSamples, maskedSamples;
};

TEST(GetImageT, ValidityRulesOfBothForms) {
  const ValidityCase cases[] = {
      {0, 5, false, true},   {5, 0, false, true},  {-1, 5, false, true},
      {0.5f, 0.5f, true, true}, {0, 0, false, false}, {kNaN, 2, false, true},
      {3, 2, true, true},
  };
  const cv::Mat src = rampSource(8, 8);
  for (const ValidityCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    const cv::Mat map(1, 1, CV_32FC2, cv::Scalar(c.x, c.y));
    cv::Mat plain(1, 1, CV_32FC1, cv::Scalar(-5));
    // The source has no negative value, so -5 surviving means that nothing was written.
    Transform::getImageT<cv::Vec<float, 1>>(src, plain, map, 0, 0);
    EXPECT_EQ(plain.at<float>(0, 0) != -5.0f, c.plainSamples);
    cv::Mat masked(1, 1, CV_32FC1, cv::Scalar(-5));
    Transform::getImageT<cv::Vec<float, 1>>(src, masked, map, cv::Mat(1, 1, CV_8UC1, 1), 0, 0);
    // A NaN position passes the masked test and is then left alone by the sampler.
    const bool written = masked.at<float>(0, 0) != -5.0f;
    // For x = -1 the masked form writes, as clamping takes the sample from column 0 of row 5. For
    // NaN the table says accepted, yet nothing is written.
    EXPECT_EQ(written, c.maskedSamples && !std::isnan(c.x));
  }
}

TEST(GetImageT, MaskZeroLeavesPixelsAlone) {
  const cv::Mat src = rampSource(4, 4);
  const cv::Mat map(2, 2, CV_32FC2, cv::Scalar(1, 1));
  // 1 and 9 both select their pixel; the two zeros must leave -5 in place.
  cv::Mat mask = (cv::Mat_<uchar>(2, 2) << 1, 0, 0, 9);
  cv::Mat out(2, 2, CV_32FC1, cv::Scalar(-5));
  Transform::getImageT<cv::Vec<float, 1>>(src, out, map, mask, 0, 0);
  EXPECT_EQ(out.at<float>(0, 0), 1001.0f);
  EXPECT_EQ(out.at<float>(0, 1), -5.0f);
  EXPECT_EQ(out.at<float>(1, 0), -5.0f);
  EXPECT_EQ(out.at<float>(1, 1), 1001.0f);
}

TEST(GetImageT, HalfSizeMapIsInterpolatedWithColumnWrap) {
  const cv::Mat src = rampSource(1, 64);
  cv::Mat map(2, 4, CV_32FC2);
  // Column j of the map points at source column 10 + 10j, where the ramp holds the same number. y
  // is 0.5 because the plain form skips a position of 0; the single source row is read in any
  // case.
  for (int r = 0; r < 2; ++r)
    for (int j = 0; j < 4; ++j) map.at<cv::Vec2f>(r, j) = cv::Vec2f(10.0f + 10 * j, 0.5f);
  cv::Mat out(4, 8, CV_32FC1, cv::Scalar(-5));
  Transform::getImageT<cv::Vec<float, 1>>(src, out, map, 0, 0);
  // The output is twice the map's size, so output column c reads map column c / 2. Column 7 reads
  // 3.5, halfway between 40 and the wrapped 10, hence 25.
  EXPECT_EQ(out.at<float>(0, 0), 10.0f);
  EXPECT_EQ(out.at<float>(0, 1), 15.0f);  // map column 0.5
  EXPECT_EQ(out.at<float>(3, 6), 40.0f);  // map column 3
  EXPECT_EQ(out.at<float>(0, 7), 25.0f);  // map column 3.5: its last and first columns
}

TEST(GetImageT, NothingWrittenForEmptyImagesOrMaps) {
  const cv::Mat src = rampSource(4, 4);
  cv::Mat out(3, 3, CV_32FC1, cv::Scalar(-5));
  Transform::getImageT<cv::Vec<float, 1>>(cv::Mat(), out, cv::Mat(3, 3, CV_32FC2, 1), 0, 0);
  Transform::getImageT<cv::Vec<float, 1>>(src, out, cv::Mat(), 0, 0);  // empty, other size
  cv::Mat unallocated;
  Transform::getImageT<cv::Vec<float, 1>>(src, unallocated, cv::Mat(3, 3, CV_32FC2, 1), 0, 0);
  // The remap does not allocate its output; the caller has to size it.
  EXPECT_TRUE(unallocated.empty());
  EXPECT_EQ(cv::countNonZero(out != -5), 0);
}

// Where the map is positive the plain remap is cv::remap's bilinear sample, which rounds its
// weights to 1/32 of a pixel.
TEST(GetImageT, MatchesCvRemapWhereMapIsPositive) {
  std::mt19937 rng(54);
  const int rows = 37, cols = 53;
  cv::Mat src(rows, cols, CV_32FC3);
  cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
  // Smoothing keeps neighbouring pixels close, and with them the tolerance, which grows with the
  // largest step between neighbours.
  cv::GaussianBlur(src, src, cv::Size(5, 5), 1.5);
  cv::Mat dx, dy;
  cv::absdiff(src.colRange(1, cols), src.colRange(0, cols - 1), dx);
  cv::absdiff(src.rowRange(1, rows), src.rowRange(0, rows - 1), dy);
  double maxX, maxY;
  cv::minMaxLoc(dx.reshape(1), nullptr, &maxX);
  cv::minMaxLoc(dy.reshape(1), nullptr, &maxY);
  // Starts just above 0, as the plain form skips anything else, and runs 4 pixels past the end to
  // reach the border rules.
  std::uniform_real_distribution<float> ux(0.01f, cols + 4.0f), uy(0.01f, rows + 4.0f);
  cv::Mat map(29, 31, CV_32FC2);
  for (int r = 0; r < map.rows; ++r)
    for (int c = 0; c < map.cols; ++c) map.at<cv::Vec2f>(r, c) = cv::Vec2f(ux(rng), uy(rng));
  // Wrapped borders differ across the seam: both meet within the same weight steps.
  double maxSeam = 0;
  // Under wrap the last and first columns are neighbours, and so are the last and first rows, so
  // their differences can exceed those found inside the image.
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < 3; ++k)
      maxSeam = std::max(maxSeam, double(std::fabs(src.at<cv::Vec3f>(r, 0)[k] -
                                                   src.at<cv::Vec3f>(r, cols - 1)[k])));
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < cols; ++c)
      maxSeam = std::max(maxSeam, double(std::fabs(src.at<cv::Vec3f>(0, c)[k] -
                                                   src.at<cv::Vec3f>(rows - 1, c)[k])));
  struct Border {
    int mode, border;
  };
  // Mode 0 clamps on both axes, which is BORDER_REPLICATE; mode 3 wraps on both, which is
  // BORDER_WRAP.
  for (const Border b : {Border{0, cv::BORDER_REPLICATE}, Border{3, cv::BORDER_WRAP}}) {
    SCOPED_TRACE(b.mode);
    cv::Mat ours(map.size(), CV_32FC3, cv::Scalar::all(0)), peer;
    Transform::getImageT<cv::Vec3f>(src, ours, map, b.mode, 0);
    cv::remap(src, peer, map, cv::Mat(), cv::INTER_LINEAR, b.border);
    const double step = std::max({maxX, maxY, b.mode == 3 ? maxSeam : 0.0});
    // A weight off by one step of 1/32 moves the result by at most 1/32 of the neighbour
    // difference. Two axes double that, and 1e-3 covers float rounding.
    EXPECT_LE(cv::norm(ours, peer, cv::NORM_INF), 2.0 * step / 32.0 + 1e-3);
  }
}

TEST(GetImageT, EightBitMaskedNormalisedTruncates) {
  cv::Mat src(1, 2, CV_8UC3);
  src.at<cv::Vec3b>(0, 0) = cv::Vec3b(10, 20, 200);
  src.at<cv::Vec3b>(0, 1) = cv::Vec3b(11, 22, 201);
  // slerpNorm00 scales by cols: u = 0.45 is column 0.9.
  const cv::Mat map(1, 1, CV_32FC2, cv::Scalar(0.45, 0));
  // y is 0 here, so this sample depends on the masked form; the plain one would skip it.
  cv::Mat out(1, 1, CV_8UC3, cv::Scalar::all(0));
  Transform::getImageT<cv::Vec3b>(src, out, map, cv::Mat(1, 1, CV_8UC1, 255), 0, 1);
  // At column 0.9 the sums are 10.9, 21.8 and 200.9, and all three lose their fraction.
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 21, 200));
}

// The set-all remap against the rule evaluated pixel by pixel with the public samplers: a map of
// the destination's size read directly, a smaller one sampled first, fill where x or y is not
// positive (the (-20, -20) marker among them), for one and three channels.
template <typename T>
void checkSetValAllAgainstRule(int mapRows, int mapCols) {
  std::mt19937 rng(61);
  // The range gives coordinates below 0, which call for the fill value, and above 1, which are
  // clamped to the last pixel.
  std::uniform_real_distribution<float> pos(-0.2f, 1.1f);
  cv::Mat src(37, 53, CV_8UC(T::channels));
  cv::randu(src, 0, 256);
  cv::Mat map(mapRows, mapCols, CV_32FC2);
  for (int r = 0; r < map.rows; ++r)
    for (int c = 0; c < map.cols; ++c) map.at<cv::Vec2f>(r, c) = cv::Vec2f(pos(rng), pos(rng));
  map.at<cv::Vec2f>(0, 0) = cv::Vec2f(-20.0f, -20.0f);
  // x is valid and y is exactly 0, so this pixel tests the rule for y by itself.
  map.at<cv::Vec2f>(1, 1) = cv::Vec2f(0.5f, 0.0f);
  const T fill = T::all(7);
  // 99 differs from the fill of 7, so a pixel the remap failed to write can be told from one it
  // filled.
  cv::Mat ours(12, 9, src.type(), cv::Scalar::all(99));
  Transform::getImageT_SetValAll<T>(src, ours, map, fill, 0, 0, 0, 1);
  const float sx = static_cast<float>(map.cols) / ours.cols;
  const float sy = static_cast<float>(map.rows) / ours.rows;
  for (int r = 0; r < ours.rows; ++r) {
    for (int c = 0; c < ours.cols; ++c) {
      cv::Vec2f p(0, 0);
      if (map.size() == ours.size()) {
        p = map.at<cv::Vec2f>(r, c);
      } else {
        // The map is sampled with clamped columns here, unlike in getImageT, where they wrap. Near
        // the marker the blend itself goes negative: halfway between -20 and 0.5 lies -9.75, so
        // that pixel is filled too.
        Transform::slerp00(map, cv::Vec2f(c * sx, r * sy), p, 2);
      }
      // Starting from the fill means that a pixel whose position is refused needs no second
      // branch.
      T want = fill;
      if (p[0] > 0 && p[1] > 0) Transform::slerpNorm00(src, p, want, src.channels());
      ASSERT_EQ(ours.at<T>(r, c), want) << r << "," << c << " map " << mapRows << "x" << mapCols;
    }
  }
}

TEST(GetImageTSetValAll, EveryPixelFollowsTheRule) {
  checkSetValAllAgainstRule<cv::Vec<unsigned char, 1>>(12, 9);
  checkSetValAllAgainstRule<cv::Vec<unsigned char, 1>>(5, 4);
  checkSetValAllAgainstRule<cv::Vec<unsigned char, 3>>(12, 9);
  // This map is larger than the output, 20 columns for 9, so the step between samples is above 1
  // and map columns are skipped.
  checkSetValAllAgainstRule<cv::Vec<unsigned char, 3>>(30, 20);
}

TEST(GetImageTSetValAll, RegionFormWritesOnlyInsideTheRectangles) {
  using T = cv::Vec<unsigned char, 1>;
  cv::Mat src(10, 10, CV_8UC1, cv::Scalar(200));
  const cv::Mat map(8, 8, CV_32FC2, cv::Scalar(0.5, 0.5));
  cv::Mat whole(8, 8, CV_8UC1, cv::Scalar(1));
  Transform::getImageT_SetValAll<T>(src, whole, map, T::all(0), 0, 0, 0, 1);
  cv::Mat part(8, 8, CV_8UC1, cv::Scalar(1));
  // The second rectangle reaches past the destination and is clipped to it.
  const std::vector<cv::Rect> regions{cv::Rect(1, 2, 3, 2), cv::Rect(6, 6, 5, 5)};
  Transform::getImageT_SetValAll<T>(src, part, map, regions, T::all(0), 0, 0, 0, 1);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const bool inside = regions[0].contains({c, r}) || regions[1].contains({c, r});
      // Inside, the region form must agree with the whole-image form; outside, the initial 1 must
      // survive, so not even the fill value is written there.
      EXPECT_EQ(part.at<uchar>(r, c), inside ? whole.at<uchar>(r, c) : 1) << r << "," << c;
    }
  }
  cv::Mat untouched(8, 8, CV_8UC1, cv::Scalar(1));
  // An empty list means no region at all, not the whole image.
  Transform::getImageT_SetValAll<T>(src, untouched, map, {}, T::all(0), 0, 0, 0, 1);
  EXPECT_EQ(cv::countNonZero(untouched != 1), 0);
  // No source or no destination: nothing happens.
  Transform::getImageT_SetValAll<T>(cv::Mat(), untouched, map, T::all(0), 0, 0, 0, 1);
  EXPECT_EQ(cv::countNonZero(untouched != 1), 0);
  cv::Mat none;
  Transform::getImageT_SetValAll<T>(src, none, map, T::all(0), 0, 0, 0, 1);
  // As with getImageT, an output without memory is left that way rather than allocated.
  EXPECT_TRUE(none.empty());
}

}  // namespace
