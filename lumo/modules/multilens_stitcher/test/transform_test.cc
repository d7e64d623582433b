/*
 * Checks the rotations, sphere map, samplers and remaps of Transform against values worked out by
 * hand and against cv::remap. The remap cases build a smooth random image and a normalised
 * position map, turn the map into pixel coordinates for cv::remap and compare the two results by
 * their largest channel difference. The scale used for that differs: getImageNorm and
 * getImageNorm_nn are held to size - 1, getImageNormUchar to the full size. The helpers take
 * explicit seeds, so a failing case repeats with the same data.
 */
#include "multilens_stitcher/Geometry/Transform.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

using vlm::stitcher_ostra::Transform;
using vlm::stitcher_ostra::UnsupportedTypeError;
typedef cv::Vec<uchar, 1> Vec1b;

void identity(float* m) {
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(id, id + 9, m);
}

void expectMatrixNear(const float* got, const float* want, float tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

// 390 and 30 degrees must give the same matrix, and so must -390 and -30, so the reduction has to
// keep the sign of the angle's direction.
TEST(TransformRotation, AnglesReduceModulo360AndComposeOnTheRight) {
  float a[9], b[9];
  identity(a);
  identity(b);
  Transform::rotRoll(390, a);
  Transform::rotRoll(30, b);
  expectMatrixNear(a, b, 1e-6f);
  identity(a);
  identity(b);
  Transform::rotPitch(-390, a);
  Transform::rotPitch(-30, b);
  expectMatrixNear(a, b, 1e-6f);

  float m[9];
  identity(m);
  Transform::rotPitch(90, m);
  Transform::rotYaw(0, m);
  Transform::rotRoll(0, m);
  // Row-major rotation about y: it sends x to -z and z to x. The zero yaw and roll before it must
  // leave the matrix as it was.
  const float pitch90[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  expectMatrixNear(m, pitch90, 1e-6f);

  identity(m);
  Transform::rotYaw(90, m);
  const float yaw90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  expectMatrixNear(m, yaw90, 1e-6f);

  // Post-multiplication: Ry(90) * Rz(90) applied to x gives Ry(90) * y = y.
  identity(m);
  Transform::rotPitch(90, m);
  Transform::rotYaw(90, m);
  // Elements 0, 3 and 6 form the first column, the image of the x axis. The opposite product,
  // Rz(90) * Ry(90), would send x to -z, so this column tells the two orders apart.
  EXPECT_NEAR(m[0 * 3 + 0], 0, 1e-6f);
  EXPECT_NEAR(m[1 * 3 + 0], 1, 1e-6f);
  EXPECT_NEAR(m[2 * 3 + 0], 0, 1e-6f);
}

TEST(TransformSphereMap, PolesAndAxesLieWhereTheConventionPutsThem) {
  // The fill of 7 makes a skipped element visible: (7, 7, 7) has a squared length of 147, not 1.
  cv::Mat map(400, 800, CV_32FC3, cv::Scalar::all(7));
  Transform::getSphereMap(map);
  // At a pole the direction no longer depends on the column, so a sample of columns must agree on
  // it. The top row is compared exactly, the bottom one within rounding.
  for (int c = 0; c < 800; c += 37) {
    const cv::Vec3f top = map.at<cv::Vec3f>(0, c);
    EXPECT_EQ(top, cv::Vec3f(0, 0, 1));
    const cv::Vec3f bottom = map.at<cv::Vec3f>(399, c);
    EXPECT_NEAR(bottom[2], -1, 1e-6);
    EXPECT_NEAR(std::hypot(bottom[0], bottom[1]), 0, 1e-6);
  }
  // With the poles on rows 0 and 399, the equator of an evenly spaced map lies between rows 199
  // and 200. Row 200 is then about 0.004 rad off it, where the cosine is 0.99999, and 1e-4 allows
  // for that. Columns must be divided by 800: 200 / 799 of a turn would leave x near 0.002 and
  // fail.
  const cv::Vec3f px = map.at<cv::Vec3f>(200, 0), my = map.at<cv::Vec3f>(200, 200);
  EXPECT_NEAR(px[0], 1, 1e-4);
  EXPECT_NEAR(px[1], 0, 1e-4);
  EXPECT_NEAR(my[0], 0, 1e-4);
  EXPECT_NEAR(my[1], -1, 1e-4);
  EXPECT_NEAR(map.at<cv::Vec3f>(200, 600)[1], 1, 1e-4);  // 3C/4 faces +y
  // Every element is a unit vector and every row was written (bands cover all 400 rows).
  for (int r = 0; r < 400; ++r) {
    const cv::Vec3f v = map.at<cv::Vec3f>(r, 123);
    EXPECT_NEAR(v.dot(v), 1, 1e-5) << "row " << r;
  }
}

cv::Mat columnImage() {
  // One row of four columns, values 10, 20, 30, 50, on two rows so y has a neighbour.
  cv::Mat img(2, 4, CV_8UC1);
  const uchar v[4] = {10, 20, 30, 50};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) img.at<uchar>(r, c) = v[c];
  return img;
}

// The two digits in a sampler's name choose the border rule for x and then for y: 0 clamps and 1
// wraps. So slerp10 at x = -2 on four columns reads column 2, value 30, while slerp00 reads column
// 0, value 10.
TEST(TransformSamplers, BorderRulesPerAxis) {
  const cv::Mat img = columnImage();
  struct Case {
    const char* name;
    int member;  // 0 slerp00, 2 slerp10, 1 slerp01
    float x, y;
    int want;
  };
  const Case cases[] = {
      {"wrap x between last and first column", 2, 3.5f, 0, 30},  // (50 + 10) / 2
      {"clamp x past the last column", 0, 3.5f, 0, 50},
      {"clamp x below 0", 0, -2, 0, 10},
      {"wrap x below 0 to 2", 2, -2, 0, 30},
      {"clamp y past the last row", 0, 1, 5, 20},
      {"wrap y", 1, 1, 2, 20},
      {"interior blend", 0, 1.25f, 0.5f, 22},  // 20 + 0.25 * 10 = 22.5 truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last sampler argument is the number of channels to write, 1 here to match Vec1b.
    Vec1b out = Vec1b::all(0);
    const cv::Vec2f p(c.x, c.y);
    if (c.member == 0) Transform::slerp00(img, p, out, 1);
    if (c.member == 1) Transform::slerp01(img, p, out, 1);
    if (c.member == 2) Transform::slerp10(img, p, out, 1);
    EXPECT_EQ(out[0], c.want);
  }
}

TEST(TransformSamplers, NormalisedPositionsAndTruncation) {
  cv::Mat img(3, 3, CV_8UC3);
  // The three channels encode index, row and column, so each pixel is unique and a swapped x and y
  // would show.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) img.at<cv::Vec3b>(r, c) = cv::Vec3b(r * 3 + c, 100 + r, 200 + c);
  cv::Vec3b out;
  // Normalised 1 lands on the last pixel, not past it: 1 * (3 - 1) = 2. In the same way 0.5 gives
  // exactly 1, so no blending takes part in these comparisons.
  Transform::slerpNorm00(img, cv::Vec2f(1, 1), out, 3);
  EXPECT_EQ(out, img.at<cv::Vec3b>(2, 2));
  Transform::slerpNorm00(img, cv::Vec2f(0.5f, 0.5f), out, 3);
  EXPECT_EQ(out, img.at<cv::Vec3b>(1, 1));
  Transform::slerpNorm11(img, cv::Vec2f(0, 0), out, 3);
  EXPECT_EQ(out, img.at<cv::Vec3b>(0, 0));

  // A weighted sum of 127.9 stores 127.
  cv::Mat two(1, 2, CV_8UC1);
  two.at<uchar>(0, 0) = 127;
  two.at<uchar>(0, 1) = 128;
  Vec1b g = Vec1b::all(0);
  Transform::slerp00(two, cv::Vec2f(0.9f, 0), g, 1);
  EXPECT_EQ(g[0], 127);

  // len 0 leaves the output alone.
  cv::Vec3b keep(1, 2, 3);
  Transform::slerp00(img, cv::Vec2f(1, 1), keep, 0);
  EXPECT_EQ(keep, cv::Vec3b(1, 2, 3));

  // Float maps keep their fractions.
  cv::Mat fm(2, 2, CV_32FC2);
  // Each pixel holds its own (column, row), so a correct bilinear read returns the position it was
  // asked for.
  fm.at<cv::Vec2f>(0, 0) = cv::Vec2f(0, 0);
  fm.at<cv::Vec2f>(0, 1) = cv::Vec2f(1, 0);
  fm.at<cv::Vec2f>(1, 0) = cv::Vec2f(0, 1);
  fm.at<cv::Vec2f>(1, 1) = cv::Vec2f(1, 1);
  cv::Vec2f v;
  Transform::slerpMap2(fm, cv::Vec2f(0.25f, 0.75f), v);
  EXPECT_NEAR(v[0], 0.25f, 1e-6);
  EXPECT_NEAR(v[1], 0.75f, 1e-6);
  // x wraps: halfway past the last column blends back into column 0.
  Transform::slerpMap2(fm, cv::Vec2f(1.5f, 0), v);
  // x = 1.5 lies between column 1, value 1, and column 0, value 0, which gives 0.5.
  EXPECT_NEAR(v[0], 0.5f, 1e-6);
}

TEST(TransformSamplers, ArraySamplerWrapsXAndClampsY) {
  // Two rows of three pixels with two interleaved channels: row 1 adds 100, a column adds 10 and
  // the second channel adds 1. The trailing arguments of slerpFloat are width, height and channel
  // count.
  const float data[2 * 3 * 2] = {0, 1, 10, 11, 20, 21, 100, 101, 110, 111, 120, 121};
  float out[2] = {-1, -1};
  Transform::slerpFloat(data, 2.5f, 0, out, 3, 2, 2);
  EXPECT_FLOAT_EQ(out[0], 10);  // (20 + 0) / 2
  // y = 7 clamps to row 1, so column 1 gives (110, 111).
  Transform::slerpFloat(data, 1, 7, out, 3, 2, 2);
  EXPECT_FLOAT_EQ(out[1], 111);
  float untouched[1] = {42};
  // With a channel count of 0 nothing may be written, whatever the position.
  Transform::slerpFloat(data, 0, 0, untouched, 3, 2, 0);
  EXPECT_EQ(untouched[0], 42);
}

// mapMerge reads mapB at the positions stored in mapA. This mapB holds its own coordinates, so the
// output must repeat mapA except where a border rule steps in.
TEST(TransformMapMerge, IdentityMapBReproducesMapA) {
  const int wB = 8, hB = 5;
  std::vector<float> mapB(wB * hB * 2);
  for (int i = 0; i < hB; ++i)
    for (int j = 0; j < wB; ++j) {
      mapB[(i * wB + j) * 2] = j;
      mapB[(i * wB + j) * 2 + 1] = i;
    }
  // Four (x, y) pairs for a 2 x 2 map. The third has y below 0, and the fourth has x = 7.5,
  // between column 7 and the wrapped column 0, which blends to (7 + 0) / 2 = 3.5.
  std::vector<float> mapA = {1.25f, 2.5f, 6.75f, 0.0f, 3.0f, -2.0f, wB - 0.5f, 1.0f};
  std::vector<float> out(mapA.size(), -9);
  Transform::mapMerge(mapA.data(), mapB.data(), out.data(), 2, 2, wB, hB);
  EXPECT_NEAR(out[0], 1.25f, 1e-5);
  EXPECT_NEAR(out[1], 2.5f, 1e-5);
  EXPECT_NEAR(out[2], 6.75f, 1e-5);
  EXPECT_NEAR(out[5], 0, 1e-6);               // y below 0 clamps to row 0
  EXPECT_NEAR(out[6], (wB - 1) / 2.0f, 1e-5);  // between the last and the first column
  std::vector<float> none(8, 5);
  // A size of 0 in one dimension leaves the output untouched.
  Transform::mapMerge(mapA.data(), mapB.data(), none.data(), 0, 2, wB, hB);
  EXPECT_EQ(none, std::vector<float>(8, 5));
}

// A random smooth normalised map of the given size, staying inside [0, 1].
cv::Mat randomNormMap(int rows, int cols, unsigned seed) {
  cv::Mat map(rows, cols, CV_32FC2);
  std::mt19937 rng(seed);
  // The grid spans 0.1 to 0.9, so with the jitter positions stay within about 0.08 to 0.92, away
  // from the image borders where the rules of the two remaps could differ.
  std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // The lower bound of 1 on the divisor keeps a map with a single column or row from dividing
      // by zero.
      const float u = 0.1f + 0.8f * c / std::max(cols - 1, 1) + jitter(rng);
      const float v = 0.1f + 0.8f * r / std::max(rows - 1, 1) + jitter(rng);
      map.at<cv::Vec2f>(r, c) = cv::Vec2f(u, v);
    }
  return map;
}

// cv::remap places samples on a 1/32 pixel grid: allow for that on steep 16-bit images.
double remapTolerance(const cv::Mat& src) {
  if (src.depth() == CV_8U) return 1;
  cv::Mat f, dx, dy;
  // As one channel, a row is a run of interleaved samples, so shifting by channels() compares a
  // sample with the same channel of the next pixel.
  src.reshape(1, src.rows).convertTo(f, CV_32F);
  cv::Mat a = f(cv::Rect(src.channels(), 0, f.cols - src.channels(), f.rows));
  cv::Mat b = f(cv::Rect(0, 0, f.cols - src.channels(), f.rows));
  double gx = cv::norm(a, b, cv::NORM_INF);
  double gy = cv::norm(f.rowRange(1, f.rows), f.rowRange(0, f.rows - 1), cv::NORM_INF);
  // Rounding to the grid moves a position by up to 1/64 pixel on each axis. The two axes together
  // change the value by at most (gx + gy) / 64, which is no more than max(gx, gy) / 32. The 1
  // covers the rounding of the result.
  return 1 + std::max(gx, gy) / 32;
}

cv::Mat randomImage(int rows, int cols, int type, unsigned seed) {
  cv::Mat img(rows, cols, type);
  cv::RNG rng(seed);
  // The upper bound is exclusive: 8-bit images hold 0 to 255 and 16-bit ones 0 to 4095 before the
  // blur.
  rng.fill(img, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 4096);
  cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
  return img;
}

// Pixel maps for cv::remap from a normalised map of dst's size.
void pixelMaps(const cv::Mat& norm, float sx, float sy, cv::Mat& mx, cv::Mat& my) {
  // sx and sy carry the scaling rule of the function under test, so the caller passes size - 1 or
  // the full size.
  mx.create(norm.size(), CV_32FC1);
  my.create(norm.size(), CV_32FC1);
  for (int r = 0; r < norm.rows; ++r)
    for (int c = 0; c < norm.cols; ++c) {
      mx.at<float>(r, c) = norm.at<cv::Vec2f>(r, c)[0] * sx;
      my.at<float>(r, c) = norm.at<cv::Vec2f>(r, c)[1] * sy;
    }
}

int maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  // minMaxLoc finds positions only in single-channel arrays, hence the reshape. The result is the
  // worst difference over pixels and channels.
  cv::absdiff(a.reshape(1), b.reshape(1), d);
  double mx = 0;
  cv::minMaxLoc(d, nullptr, &mx);
  return static_cast<int>(mx);
}

TEST(TransformRemap, BilinearRemapsMatchCvRemapWithinOne) {
  for (int type : {CV_8UC1, CV_8UC3, CV_16UC1, CV_16UC3}) {
    SCOPED_TRACE(type);
    const cv::Mat src = randomImage(90, 120, type, 3);
    const cv::Mat map = randomNormMap(60, 70, 4);
    cv::Mat mx, my, want;
    pixelMaps(map, src.cols - 1, src.rows - 1, mx, my);
    cv::remap(src, want, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat got(map.size(), type, cv::Scalar::all(0));
    // The mask is 1 everywhere, so the whole image is compared. The last argument is the thread
    // count.
    Transform::getImageNorm(src, got, map, cv::Mat(map.size(), CV_8UC1, cv::Scalar(1)), 3);
    EXPECT_LE(maxAbsDiff(got, want), remapTolerance(src));
  }
}

TEST(TransformRemap, ScaledUcharRemapMatchesCvRemapWithinOne) {
  const cv::Mat src = randomImage(80, 100, CV_8UC3, 5);
  const cv::Mat map = randomNormMap(50, 64, 6);
  cv::Mat mx, my, want;
  pixelMaps(map, src.cols, src.rows, mx, my);
  cv::remap(src, want, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::Mat got(map.size(), CV_8UC3, cv::Scalar::all(0));
  Transform::getImageNormUchar(src, got, map, 1.0f, 4);
  EXPECT_LE(maxAbsDiff(got, want), 1);
}

TEST(TransformRemap, NearestRemapCopiesTheLowerPixel) {
  const cv::Mat src = randomImage(40, 50, CV_16UC3, 7);
  const cv::Mat map = randomNormMap(30, 30, 8);
  cv::Mat mx, my, want;
  pixelMaps(map, src.cols - 1, src.rows - 1, mx, my);
  for (int r = 0; r < mx.rows; ++r)
    for (int c = 0; c < mx.cols; ++c) {
      // INTER_NEAREST rounds to the closest pixel, so the coordinates are floored first to make
      // cv::remap pick the lower pixel. No blending is involved, so the images must match exactly.
      mx.at<float>(r, c) = std::floor(mx.at<float>(r, c));
      my.at<float>(r, c) = std::floor(my.at<float>(r, c));
    }
  cv::remap(src, want, mx, my, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  cv::Mat got(map.size(), src.type(), cv::Scalar::all(0));
  Transform::getImageNorm_nn(src, got, map, 4);
  EXPECT_EQ(maxAbsDiff(got, want), 0);
}

TEST(TransformRemap, EdgePositionsAndScaling) {
  cv::Mat src(5, 5, CV_8UC1);
  // Pixel (r, c) holds (5r + c) * 10, up to 240, which still fits a byte. Running through data by
  // index works because a newly allocated Mat is continuous.
  for (int i = 0; i < 25; ++i) src.data[i] = static_cast<uchar>(i * 10);
  cv::Mat map(1, 3, CV_32FC2);
  map.at<cv::Vec2f>(0, 0) = cv::Vec2f(0, 0);
  map.at<cv::Vec2f>(0, 1) = cv::Vec2f(1, 1);
  map.at<cv::Vec2f>(0, 2) = cv::Vec2f(0.5f, 0.5f);
  cv::Mat a(1, 3, CV_8UC1), b(1, 3, CV_8UC1), c(1, 3, CV_8UC1);
  Transform::getImageNorm_nn(src, a, map, 1);
  Transform::getImageNorm(src, b, map, cv::Mat(1, 3, CV_8UC1, cv::Scalar(1)), 1);
  Transform::getImageNormUchar(src, c, map, 1.0f, 1);
  for (const cv::Mat* m : {&a, &b, &c}) {
    EXPECT_EQ(m->at<uchar>(0, 0), 0);
    EXPECT_EQ(m->at<uchar>(0, 1), 240);
  }
  // 0.5 * (5 - 1) = 2 hits pixel (2, 2), value 120. The full-size scale gives 2.5 instead and
  // blends four pixels to 150.
  EXPECT_EQ(a.at<uchar>(0, 2), 120);
  EXPECT_EQ(b.at<uchar>(0, 2), 120);
  EXPECT_EQ(c.at<uchar>(0, 2), (120 + 130 + 170 + 180) / 4);  // (2.5, 2.5)

  // A 1 x 1 map gives every output pixel the same source.
  cv::Mat one(1, 1, CV_32FC2, cv::Scalar(0.5, 0.25));
  cv::Mat wide(4, 6, CV_8UC1, cv::Scalar(0));
  Transform::getImageNorm_nn(src, wide, one, 3);
  // (0.5, 0.25) scaled by 4 is column 2, row 1, value 70, and 24 is the full 4 x 6 output.
  EXPECT_EQ(cv::countNonZero(wide == src.at<uchar>(1, 2)), 24);

  // Masked pixels keep their values.
  cv::Mat masked(1, 3, CV_8UC1, cv::Scalar(77));
  cv::Mat mask(1, 3, CV_8UC1, cv::Scalar(0));
  mask.at<uchar>(0, 1) = 1;
  Transform::getImageNorm(src, masked, map, mask, 2);
  EXPECT_EQ(masked.at<uchar>(0, 0), 77);
  EXPECT_EQ(masked.at<uchar>(0, 1), 240);
  EXPECT_EQ(masked.at<uchar>(0, 2), 77);

  // 16-bit scaling rounds half up and saturates at 255.
  cv::Mat s16(1, 2, CV_16UC1);
  s16.at<ushort>(0, 0) = 1023;
  s16.at<ushort>(0, 1) = 1000;
  cv::Mat m2(1, 2, CV_32FC2);
  m2.at<cv::Vec2f>(0, 0) = cv::Vec2f(0, 0);
  m2.at<cv::Vec2f>(0, 1) = cv::Vec2f(0.5f, 0);
  cv::Mat o1(1, 2, CV_8UC1), o2(1, 2, CV_8UC1);
  Transform::getImageNormUchar(s16, o1, m2, 0.25f, 2);
  // 1023 * 0.25 = 255.75 rounds to 256, which must saturate and not wrap to 0.
  EXPECT_EQ(o1.at<uchar>(0, 0), 255);
  Transform::getImageNormUchar(s16, o2, m2, 1.0f / 16, 2);
  // x = 0.5 * 2 columns = 1 hits the second pixel, and 1000 / 16 = 62.5 rounds up to 63.
  EXPECT_EQ(o2.at<uchar>(0, 1), 63);
}

TEST(TransformRemap, UnsupportedTypesThrowATypedErrorAndLeaveDstAlone) {
  const cv::Mat map(4, 4, CV_32FC2, cv::Scalar(0.5, 0.5));
  cv::Mat dst(4, 4, CV_8UC1, cv::Scalar(9));
  const cv::Mat f32(4, 4, CV_32FC1, cv::Scalar(1));
  EXPECT_THROW(Transform::getImageNorm_nn(f32, dst, map, 2), UnsupportedTypeError);
  EXPECT_THROW(Transform::getImageNormUchar(f32, dst, map, 1, 2), UnsupportedTypeError);
  const cv::Mat s16c2(4, 4, CV_16UC2, cv::Scalar(1, 1));
  // Catching by std::exception also checks that the typed error derives from it and that callers
  // can rely on its exact text.
  try {
    Transform::getImageNorm(s16c2, dst, map, cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), 2);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "not supported type");
  }
  // The type check has to come before the first write, so after three failed calls dst still holds
  // 9 throughout.
  EXPECT_EQ(cv::countNonZero(dst != 9), 0);
}

TEST(TransformRemap, ThreadCountsDoNotChangeTheResult) {
  const cv::Mat src = randomImage(33, 41, CV_8UC3, 9);
  const cv::Mat map = randomNormMap(10, 10, 10);
  // The map has 10 columns and the output 13, so the map is stretched as well. The thread counts
  // include ones that do not divide the 10 rows evenly and one larger than the number of rows.
  cv::Mat ref(10, 13, CV_8UC3, cv::Scalar::all(0));
  Transform::getImageNormUchar(src, ref, map, 1, 1);
  for (int t : {2, 3, 4, 7, 16}) {
    cv::Mat got(10, 13, CV_8UC3, cv::Scalar::all(0)), nn1(10, 13, CV_8UC3), nnt(10, 13, CV_8UC3);
    Transform::getImageNormUchar(src, got, map, 1, t);
    EXPECT_EQ(maxAbsDiff(got, ref), 0) << t;
    Transform::getImageNorm_nn(src, nn1, map, 1);
    Transform::getImageNorm_nn(src, nnt, map, t);
    EXPECT_EQ(maxAbsDiff(nn1, nnt), 0) << t;
  }
  cv::Mat untouched(10, 13, CV_8UC3, cv::Scalar::all(4));
  // Zero threads means no work: the output keeps its old values.
  Transform::getImageNorm_nn(src, untouched, map, 0);
  EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 4), 0);
}

}  // namespace
