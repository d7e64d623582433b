// The panorama operations every fusion algorithm shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <opencv2/imgproc.hpp>

#include "image_fusion/image_fusion_mlp_cpu.h"

namespace lumo {
namespace {

// Any algorithm runs the shared operations; they touch no member.
ImageFusionMLPCpu ops;

cv::Mat RandomMat(int rows, int cols, int type, uint64_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(RotationMap, ZeroAnglesAreIdentityUpToTheVerticalFactor) {
  const int w = 64, h = 32;
  cv::Mat mx, my;
  ops.GenScaledRotationMap(0, 0, 0, cv::Size(w, h), mx, my);
  ASSERT_EQ(mx.type(), CV_32FC1);
  ASSERT_EQ(mx.size(), cv::Size(w, h));
  for (int j = 0; j < w; ++j) {
    EXPECT_NEAR(mx.at<float>(0, j), w / 4 + 1, 1e-3) << j;  // a pole has no longitude
    EXPECT_EQ(my.at<float>(0, j), 0.0f);
  }
  for (int i = 1; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      EXPECT_NEAR(mx.at<float>(i, j), j + 1, 2e-3) << i << "," << j;
      EXPECT_NEAR(my.at<float>(i, j), i * (h - 1.0f) / h, 2e-3) << i << "," << j;
    }
  }
}

TEST(RotationMap, QuarterTurnPutsSourceColumnZeroOnTheTopRow) {
  const int w = 80, h = 40;
  cv::Mat mx, my;
  ops.GenScaledRotationMap(0, 1.5707964f, 0, cv::Size(w, h), mx, my);
  for (int j = 0; j < w; ++j) {
    EXPECT_NEAR(mx.at<float>(0, j), 1.0f, 1e-3) << j;
    EXPECT_NEAR(my.at<float>(0, j), (h - 1) / 2.0f, 1e-2) << j;
  }
  // Every X value addresses the one-column wrapped source.
  double lo, hi;
  cv::minMaxLoc(mx, &lo, &hi);
  EXPECT_GE(lo, 1.0);
  EXPECT_LE(hi, static_cast<double>(w));
}

TEST(MyRemap, ReadsThroughTheOneColumnWrap) {
  const cv::Mat src = RandomMat(6, 10, CV_8UC3, 1);
  cv::Mat mx(6, 10, CV_32FC1), my(6, 10, CV_32FC1);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 10; ++j) {
      mx.at<float>(i, j) = static_cast<float>(j + 1);
      my.at<float>(i, j) = static_cast<float>(i);
    }
  cv::Mat dst;
  ops.myRemap(src, mx, my, dst);
  EXPECT_TRUE(Same(dst, src));
  // x = 0.5 lies halfway between the wrapped last column and the first column.
  mx.col(0).setTo(0.5f);
  ops.myRemap(src, mx, my, dst);
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c) {
      const int expect = (src.at<cv::Vec3b>(i, 9)[c] + src.at<cv::Vec3b>(i, 0)[c]);
      EXPECT_NEAR(dst.at<cv::Vec3b>(i, 0)[c], expect / 2.0, 1.0);
    }
  // The in-place form gives the same as the two-image form.
  cv::Mat in_place = src.clone();
  const cv::Mat old_header = in_place;
  ops.myRemap(in_place, mx, my);
  EXPECT_TRUE(Same(in_place, dst));
}

TEST(ExtendImage, WrapsColumnsAroundBothSides) {
  const cv::Mat src = RandomMat(5, 2000, CV_8UC3, 2);
  cv::Mat dst;
  ops.ExtendImage(src, dst, 0.03f);
  ASSERT_EQ(dst.cols, 2120);
  EXPECT_TRUE(Same(dst(cv::Rect(60, 0, 2000, 5)), src));
  EXPECT_TRUE(Same(dst(cv::Rect(0, 0, 60, 5)), src(cv::Rect(1940, 0, 60, 5))));
  EXPECT_TRUE(Same(dst(cv::Rect(2060, 0, 60, 5)), src(cv::Rect(0, 0, 60, 5))));
  ops.ExtendImage(src, dst, 0.0f);
  EXPECT_TRUE(Same(dst, src));
  // Ties go to even: 250 · 0.03 = 7.5 → 8, 50 · 0.03 = 1.5 → 2, 150 · 0.03 = 4.5 → 4.
  for (const auto& [cols, e] : {std::pair{250, 8}, {50, 2}, {150, 4}, {1920, 58}}) {
    ops.ExtendImage(RandomMat(2, cols, CV_8UC1, 3), dst, 0.03f);
    EXPECT_EQ(dst.cols, cols + 2 * e) << cols;
  }
}

TEST(MyBlur, WrapsHorizontallyAndReflectsVertically) {
  const cv::Mat src = RandomMat(20, 30, CV_32FC3, 4);
  cv::Mat only_vertical = src.clone();
  ops.myBlur(cv::Size(1, 11), only_vertical);
  cv::Mat expect;
  cv::blur(src, expect, cv::Size(1, 11), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  EXPECT_LT(cv::norm(only_vertical, expect, cv::NORM_INF), 1e-3);

  cv::Mat wrapped = src.clone();
  ops.myBlur(cv::Size(3, 11), wrapped);
  cv::Mat wide;
  cv::hconcat(std::vector<cv::Mat>{src.col(29), src, src.col(0)}, wide);
  cv::blur(wide, wide, cv::Size(3, 11), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  EXPECT_LT(cv::norm(wrapped, wide(cv::Rect(1, 0, 30, 20)), cv::NORM_INF), 1e-3);
  // A region is blurred in place inside its parent.
  cv::Mat parent = src.clone();
  cv::Mat band = parent(cv::Rect(0, 5, 30, 10));
  ops.myBlur(cv::Size(3, 11), band);
  EXPECT_TRUE(Same(parent.rowRange(0, 5), src.rowRange(0, 5)));
  EXPECT_FALSE(Same(parent.rowRange(5, 15), src.rowRange(5, 15)));
}

TEST(IntensityRatio, ValuesAndHalves) {
  struct Case {
    uchar image, ref;
    float ratio;
  };
  for (const Case& c : {Case{0, 255, 2.0f}, Case{255, 0, 0.5f}, Case{77, 77, 1.0f}}) {
    const cv::Mat img(4, 3, CV_8UC3, cv::Scalar::all(c.image));
    const cv::Mat ref(4, 3, CV_8UC3, cv::Scalar::all(c.ref));
    cv::Mat r1, r2;
    ops.ComputeIntensityRatioMap(img, img, ref, r1, r2);
    ASSERT_EQ(r1.type(), CV_32FC3);
    EXPECT_EQ(cv::norm(r1, cv::Mat(4, 3, CV_32FC3, cv::Scalar::all(c.ratio)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(r2, cv::Mat(4, 3, CV_32FC3, cv::Scalar::all(c.ratio)), cv::NORM_INF), 0);
  }
  // r1 comes from the top half and continues its last row; r2 from the bottom half.
  const cv::Mat img1 = RandomMat(6, 4, CV_8UC3, 5), img2 = RandomMat(6, 4, CV_8UC3, 6);
  const cv::Mat ref1 = RandomMat(6, 4, CV_8UC3, 7), ref2 = RandomMat(6, 4, CV_8UC3, 8);
  cv::Mat r1, r2;
  ops.ComputeIntensityRatioMap(img1, img2, ref1, ref2, r1, r2);
  auto ratio = [](const cv::Mat& im, const cv::Mat& rf, int y, int x, int c) {
    return (rf.at<cv::Vec3b>(y, x)[c] + 255.0f) / (im.at<cv::Vec3b>(y, x)[c] + 255.0f);
  };
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(r1.at<cv::Vec3f>(y, x)[c], ratio(img1, ref1, std::min(y, 2), x, c));
        EXPECT_EQ(r2.at<cv::Vec3f>(y, x)[c], ratio(img2, ref2, std::max(y, 3), x, c));
      }
}

TEST(IntensityRatio, OneRowWritesNothing) {
  cv::Mat r1, r2;
  const cv::Mat one = RandomMat(1, 5, CV_8UC3, 9);
  ops.ComputeIntensityRatioMap(one, one, one, r1, r2);
  EXPECT_EQ(cv::countNonZero(r1.reshape(1)), 0);
  // A map of the right size and type keeps its unwritten rows.
  r1 = cv::Mat(1, 5, CV_32FC3, cv::Scalar::all(7));
  ops.ComputeIntensityRatioMap(one, one, one, r1, r2);
  EXPECT_EQ(r1.at<cv::Vec3f>(0, 0)[0], 7.0f);
}

// The halves cover 2·half rows: at an odd row count the last row copies its neighbour, in
// every form, instead of staying 0 for the blur to spread into a dark band.
TEST(IntensityRatio, OddRowCountFillsTheLastRow) {
  struct Case {
    const char* form;
    int rows, t;  // t < 0: the two-reference form
    int last;     // the last row written from the halves
  } cases[] = {{"two refs", 5, -1, 3}, {"two refs", 7, -1, 5}, {"band t 0", 7, 0, 5},
               {"band t 1", 7, 1, 4}, {"band t 2", 9, 2, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " rows " + std::to_string(c.rows));
    const cv::Mat img1 = RandomMat(c.rows, 4, CV_8UC3, 20), img2 = RandomMat(c.rows, 4, CV_8UC3, 21);
    const cv::Mat ref1 = RandomMat(c.rows, 4, CV_8UC3, 22), ref2 = RandomMat(c.rows, 4, CV_8UC3, 23);
    cv::Mat r1, r2;
    if (c.t < 0)
      ops.ComputeIntensityRatioMap(img1, img2, ref1, ref2, r1, r2);
    else
      ops.ComputeIntensityRatioMap(img1, img2, ref1, ref2, r1, r2, c.t, 0);
    EXPECT_TRUE(Same(r1.row(c.last + 1), r1.row(c.last)));
    EXPECT_TRUE(Same(r2.row(c.last + 1), r2.row(c.last)));
    EXPECT_EQ(cv::countNonZero(r2.row(c.last + 1).reshape(1)), 12);
    // Rows past the filled one stay as they were (zero).
    for (int y = c.last + 2; y < c.rows; ++y) {
      EXPECT_EQ(cv::countNonZero(r1.row(y).reshape(1)), 0) << y;
      EXPECT_EQ(cv::countNonZero(r2.row(y).reshape(1)), 0) << y;
    }
  }
  // The one-reference form too.
  const cv::Mat odd = RandomMat(5, 5, CV_8UC3, 10);
  cv::Mat r1, r2;
  ops.ComputeIntensityRatioMap(odd, odd, odd, r1, r2);
  EXPECT_TRUE(Same(r1.row(4), r1.row(3)));
  EXPECT_TRUE(Same(r2.row(4), r2.row(3)));
  EXPECT_EQ(cv::countNonZero(r1.row(4).reshape(1)), 15);
}

// The cut-back references are 2H wide while an odd-width panorama is one column narrower or
// wider: the maps take the panorama's size, the shared columns are ratios and the columns
// past the reference repeat its last one.
TEST(IntensityRatio, ReferenceOfAnotherWidth) {
  struct Case { int image_cols, ref_cols; } cases[] = {{9, 8}, {7, 8}, {8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image_cols) + " against " + std::to_string(c.ref_cols));
    const cv::Mat img1 = RandomMat(6, c.image_cols, CV_8UC3, 24);
    const cv::Mat img2 = RandomMat(6, c.image_cols, CV_8UC3, 25);
    const cv::Mat ref1 = RandomMat(6, c.ref_cols, CV_8UC3, 26);
    const cv::Mat ref2 = RandomMat(6, c.ref_cols, CV_8UC3, 27);
    cv::Mat r1, r2;
    ops.ComputeIntensityRatioMap(img1, img2, ref1, ref2, r1, r2);
    ASSERT_EQ(r1.size(), img1.size());
    ASSERT_EQ(r2.size(), img2.size());
    const int shared = std::min(c.image_cols, c.ref_cols);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < c.image_cols; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const int sx = std::min(x, shared - 1);
          const int y1 = std::min(y, 2), y2 = std::max(y, 3);
          const float e1 = (ref1.at<cv::Vec3b>(y1, sx)[ch] + 255.0f) /
                           (img1.at<cv::Vec3b>(y1, sx)[ch] + 255.0f);
          const float e2 = (ref2.at<cv::Vec3b>(y2, sx)[ch] + 255.0f) /
                           (img2.at<cv::Vec3b>(y2, sx)[ch] + 255.0f);
          ASSERT_EQ(r1.at<cv::Vec3f>(y, x)[ch], e1) << y << "," << x;
          ASSERT_EQ(r2.at<cv::Vec3f>(y, x)[ch], e2) << y << "," << x;
        }
  }
}

TEST(IntensityRatio, RowBandForm) {
  const cv::Mat img1 = RandomMat(10, 6, CV_8UC3, 11), img2 = RandomMat(10, 6, CV_8UC3, 12);
  const cv::Mat ref1 = RandomMat(10, 6, CV_8UC3, 13), ref2 = RandomMat(10, 6, CV_8UC3, 14);
  cv::Mat full1, full2, band1, band2;
  ops.ComputeIntensityRatioMap(img1, img2, ref1, ref2, full1, full2);
  ops.ComputeIntensityRatioMap(img1, img2, ref1, ref2, band1, band2, 0, 10);
  EXPECT_TRUE(Same(band1, full1));
  EXPECT_TRUE(Same(band2, full2));
  ops.ComputeIntensityRatioMap(img1, img2, ref1, ref2, band1 = cv::Mat(), band2 = cv::Mat(), 2, 8);
  EXPECT_EQ(cv::countNonZero(band1.rowRange(0, 2).reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(band1.rowRange(8, 10).reshape(1)), 0);
  EXPECT_TRUE(Same(band1.rowRange(2, 8), full1.rowRange(2, 8)));
  EXPECT_TRUE(Same(band2.rowRange(2, 8), full2.rowRange(2, 8)));
  ops.ComputeIntensityRatioMap(img1, img2, ref1, ref2, band1 = cv::Mat(), band2 = cv::Mat(), 5, 5);
  EXPECT_EQ(cv::countNonZero(band1.reshape(1)), 0);
}

TEST(ControlRatioMap, FadesTheOuterQuarter) {
  cv::Mat r1(8, 3, CV_32FC3, cv::Scalar::all(3.0)), r2(8, 3, CV_32FC3, cv::Scalar::all(3.0));
  ops.ControlRatioMap(r1, r2);
  const float expect1[8] = {1, 2, 3, 3, 3, 3, 3, 3};  // band 2: w = 0, 0.5
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(r1.at<cv::Vec3f>(y, 1)[2], expect1[y]) << y;
    EXPECT_EQ(r2.at<cv::Vec3f>(7 - y, 1)[2], expect1[y]) << y;
  }
  cv::Mat s1(3, 3, CV_32FC3, cv::Scalar::all(3.0)), s2 = s1.clone();
  ops.ControlRatioMap(s1, s2);
  EXPECT_EQ(cv::norm(s1, cv::Mat(3, 3, CV_32FC3, cv::Scalar::all(3.0)), cv::NORM_INF), 0);
}

TEST(ControlRatioMap3, BringsRowEndsTogetherInEveryRow) {
  const int rows = 12;
  cv::Mat r(rows, 20, CV_32FC3, cv::Scalar::all(1.0));
  for (int y = 0; y < rows; ++y) {
    r.at<cv::Vec3f>(y, 0) = cv::Vec3f(2.0f, 0.0f, 1.0f);
    r.at<cv::Vec3f>(y, 1) = cv::Vec3f(2.0f, 1.0f, 1.0f);
    r.at<cv::Vec3f>(y, 19) = cv::Vec3f(1.0f, 1.0f, 1.0f);
  }
  ops.ControlRatioMap3(r);
  for (int y = 0; y < rows; ++y) {  // every row, not only the first band of rows
    const float m = 1.5f, g = 2.0f;
    EXPECT_FLOAT_EQ(r.at<cv::Vec3f>(y, 0)[0], m) << y;
    EXPECT_FLOAT_EQ(r.at<cv::Vec3f>(y, 19)[0], m) << y;
    EXPECT_FLOAT_EQ(r.at<cv::Vec3f>(y, 1)[0], 2.0f * ((1 - m / g) * 0.5f + m / g)) << y;
    // An end value of 0 counts as 1e-6: the mean is about 0.5, the far end is scaled to it.
    EXPECT_NEAR(r.at<cv::Vec3f>(y, 19)[1], 0.5f, 1e-5) << y;
    EXPECT_EQ(r.at<cv::Vec3f>(y, 10)[0], 1.0f);
  }
  cv::Mat narrow(4, 9, CV_32FC1, cv::Scalar(2.0));
  narrow.at<float>(0, 0) = 5.0f;
  const cv::Mat before = narrow.clone();
  ops.ControlRatioMap3(narrow);
  EXPECT_TRUE(Same(narrow, before));
}

// Feathering of the cut-back panorama, H = 4 and W = 12: E = 2.
TEST(FuseLeftAndRightSide, FeathersBothEndsWithTruncation) {
  cv::Mat src(4, 12, CV_8UC1);
  for (int x = 0; x < 12; ++x) src.col(x).setTo(10 * x + 3);
  src.at<uchar>(1, 3) = 100;   // centre column 1
  src.at<uchar>(1, 11) = 203;  // R column 1: 0.75·100 + 0.25·203 = 125.75 → 125
  cv::Mat dst;
  ops.FuseLeftAndRightSide(src, dst);
  ASSERT_EQ(dst.size(), cv::Size(8, 4));
  const int y = 0;
  auto v = [&](int x) { return static_cast<int>(src.at<uchar>(y, x)); };
  EXPECT_EQ(dst.at<uchar>(y, 0), static_cast<int>(0.5f * v(2) + 0.5f * v(10)));
  EXPECT_EQ(dst.at<uchar>(y, 1), static_cast<int>(0.75f * v(3) + 0.25f * v(11)));
  for (int x = 2; x <= 6; ++x) EXPECT_EQ(dst.at<uchar>(y, x), v(x + 2)) << x;
  EXPECT_EQ(dst.at<uchar>(y, 7), static_cast<int>(0.75f * v(9) + 0.25f * v(1)));
  EXPECT_EQ(dst.at<uchar>(1, 1), 125);
}

TEST(FuseLeftAndRightSide, FormsAndLimits) {
  const cv::Mat src = RandomMat(6, 19, CV_8UC3, 15);  // surplus 7: E = 3, column 15 unused
  cv::Mat full;
  ops.FuseLeftAndRightSide(src, full);
  // Row band: rows outside equal the plain cut; first > last gives the plain cut.
  const cv::Mat cut = src(cv::Rect(3, 0, 12, 6));
  cv::Mat band;
  ops.FuseLeftAndRightSide(src, band, 2, 2);
  EXPECT_TRUE(Same(band.row(2), full.row(2)));
  EXPECT_TRUE(Same(band.rowRange(0, 2), cut.rowRange(0, 2)));
  EXPECT_TRUE(Same(band.rowRange(3, 6), cut.rowRange(3, 6)));
  ops.FuseLeftAndRightSide(src, band, 4, 1);
  EXPECT_TRUE(Same(band, cut));
  // Destination same as source, and a source that is a region of a larger image.
  cv::Mat same = src.clone();
  ops.FuseLeftAndRightSide(same, same);
  EXPECT_TRUE(Same(same, full));
  cv::Mat big = RandomMat(10, 30, CV_8UC3, 16);
  src.copyTo(big(cv::Rect(5, 2, 19, 6)));
  cv::Mat from_roi;
  ops.FuseLeftAndRightSide(big(cv::Rect(5, 2, 19, 6)), from_roi);
  EXPECT_TRUE(Same(from_roi, full));
  // In place: a new buffer, the old header keeps the widened panorama.
  cv::Mat image = src.clone();
  const cv::Mat old = image;
  ops.FuseLeftAndRightSide(image);
  EXPECT_TRUE(Same(image, full));
  EXPECT_TRUE(Same(old, src));
  // W = 2H is a copy, W = 2H + 1 the first 2H columns.
  const cv::Mat exact = RandomMat(6, 12, CV_8UC3, 17);
  ops.FuseLeftAndRightSide(exact, band);
  EXPECT_TRUE(Same(band, exact));
  const cv::Mat plus_one = RandomMat(6, 13, CV_8UC3, 18);
  ops.FuseLeftAndRightSide(plus_one, band);
  EXPECT_TRUE(Same(band, plus_one.colRange(0, 12)));
  // W < 2H: OpenCV's exception, the destination untouched.
  cv::Mat keep = exact.clone();
  EXPECT_THROW(ops.FuseLeftAndRightSide(RandomMat(6, 11, CV_8UC3, 19), keep), cv::Exception);
  EXPECT_TRUE(Same(keep, exact));
}

}  // namespace
}  // namespace lumo
