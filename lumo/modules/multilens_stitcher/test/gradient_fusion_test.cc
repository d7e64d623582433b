/*
 * Checks CGradientFusion on small synthetic images, from the helpers up to the finished gain maps.
 * Difference features, circular shifts and the frequency table come first, then the Poisson solve,
 * then resampling between a panorama band and a polar plane, and last the weight and gain maps.
 * Most helpers are called directly with expected numbers derived by hand. The weight and gain
 * tests set the object's image pointer, fusion size and seam list first, because those calls read
 * them as shared state.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "multilens_stitcher/ColorAdjustment/GradientFusion.h"

namespace {

using vlm::stitcher_ostra::CGradientFusion;

constexpr double kPi = 3.141592653589793;

// A fixed seed repeats the same image on each run. The upper bound of a uniform fill is exclusive,
// so 8-bit images stop at 254.
cv::Mat randomImage(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 255);
  return m;
}

// ---------------------------------------------------------------- Poisson solve

TEST(PoissonSolve, FourierTableOfTwoByTwo) {
  CGradientFusion f;
  cv::Mat d;
  // The entries are 0, 2, 2 and 4 plus a common 0.001, which keeps the zero-frequency entry away
  // from 0.
  f.getFourierMat(cv::Size(2, 2), d);
  ASSERT_EQ(d.type(), CV_64F);
  EXPECT_NEAR(d.at<double>(0, 0), 0.001, 1e-9);
  EXPECT_NEAR(d.at<double>(0, 1), 2.001, 1e-9);
  EXPECT_NEAR(d.at<double>(1, 0), 2.001, 1e-9);
  EXPECT_NEAR(d.at<double>(1, 1), 4.001, 1e-9);
}

TEST(PoissonSolve, CircshiftWrapsBothWays) {
  cv::Mat src = (cv::Mat_<float>(3, 2) << 1, 2, 3, 4, 5, 6);
  cv::Mat dst;
  CGradientFusion::circshift(src, -1, 0, dst);
  EXPECT_EQ(dst.at<float>(2, 0), 1);  // row 0 moved to the last row
  EXPECT_EQ(dst.at<float>(0, 1), 4);
  // With two columns a shift by 1 is a swap, whichever direction counts as positive.
  CGradientFusion::circshift(src, 0, 1, dst);
  EXPECT_EQ(dst.at<float>(0, 0), 2);
  EXPECT_EQ(dst.at<float>(0, 1), 1);
  CGradientFusion::circshift(src, 3, -4, dst);  // multiples of the size: a copy
  EXPECT_EQ(cv::norm(src, dst, cv::NORM_INF), 0);
}

TEST(PoissonSolve, FeaturesAreForwardAndBackwardDifferences) {
  cv::Mat I = randomImage(6, 8, CV_32F, 3);
  std::vector<cv::Mat> F;
  // A difference whose neighbour falls outside the image is 0, not wrapped: the last column of
  // F[1], the last row of F[2], the first column of F[3] and the first row of F[4].
  CGradientFusion::imGradFeature(I, F);
  ASSERT_EQ(F.size(), 5u);
  EXPECT_FLOAT_EQ(F[1].at<float>(2, 3), I.at<float>(2, 4) - I.at<float>(2, 3));
  EXPECT_FLOAT_EQ(F[1].at<float>(2, 7), 0);
  EXPECT_FLOAT_EQ(F[2].at<float>(5, 1), 0);
  EXPECT_FLOAT_EQ(F[3].at<float>(2, 4), I.at<float>(2, 4) - I.at<float>(2, 3));
  EXPECT_FLOAT_EQ(F[3].at<float>(2, 0), 0);
  EXPECT_FLOAT_EQ(F[4].at<float>(3, 1), I.at<float>(3, 1) - I.at<float>(2, 1));
  EXPECT_FLOAT_EQ(F[4].at<float>(0, 1), 0);
}

TEST(PoissonSolve, IdentitiesOfTheSolve) {
  struct Case {
    const char* name;
    int lenses;
    bool constant;
  };
  for (const Case& c : {Case{"one lens reproduces its image", 1, false},
                        Case{"constant image stays constant", 3, true}}) {
    SCOPED_TRACE(c.name);
    CGradientFusion f;
    std::vector<cv::Mat> grays, weights;
    for (int n = 0; n < c.lenses; ++n) {
      grays.push_back(c.constant ? cv::Mat(20, 40, CV_32F, cv::Scalar(137.0f))
                                 : randomImage(20, 40, CV_32F, 7 + n));
      // The weights sum to 1 at each pixel, so blending identical gradients returns them
      // unchanged.
      weights.push_back(cv::Mat(20, 40, CV_32F, cv::Scalar(1.0f / c.lenses)));
    }
    cv::Mat u;
    f.grayImageFufionPano(grays, weights, u);
    ASSERT_EQ(u.size(), grays[0].size());
    // Gradients fix an image only up to a constant, so comparing absolute values also checks that
    // the level comes back, 137 in the constant case.
    EXPECT_LT(cv::norm(u, grays[0], cv::NORM_INF), 0.05);
  }
}

TEST(PoissonSolve, TwoLensesFollowEachLensGradientInItsHalf) {
  // Left half from lens 0, right half from lens 1 at a brighter level: the solution keeps the
  // gradients of both and closes the step, so it has no jump at the join.
  cv::Mat base = randomImage(16, 32, CV_32F, 11) * 0.1;
  cv::Mat bright = base + 50;
  cv::Mat w0 = cv::Mat::zeros(16, 32, CV_32F), w1;
  w0.colRange(0, 16).setTo(1);
  w1 = 1 - w0;
  CGradientFusion f;
  cv::Mat u;
  f.grayImageFufionTop({base, bright}, {w0, w1}, u);
  const double jump = cv::mean(cv::abs(u.col(16) - u.col(15)))[0];
  const double rawJump = cv::mean(cv::abs(bright.col(16) - base.col(15)))[0];
  const double texture = cv::mean(cv::abs(base.col(16) - base.col(15)))[0];
  // Checks the setup itself: two uniform values in 0..25.5 differ by 8.5 on average, so a raw step
  // near 50 is well above 4 * 8.5 = 34.
  EXPECT_GT(rawJump, 4 * texture);
  EXPECT_LT(std::abs(jump - texture), 0.2 * texture);  // only the texture's own step is left
}

// ---------------------------------------------------------------- polar plane

TEST(PolarPlane, BandToPlaneMapNumbers) {
  cv::Mat mx, my;
  // The 25 band rows become rings around (24.5, 24.5). Row is the distance from there minus 0.5;
  // column is the clockwise angle from straight up times 200 / 2pi, minus 0.5.
  CGradientFusion::computePanoToPlaneMaps(200, 25, mx, my);
  ASSERT_EQ(mx.size(), cv::Size(50, 50));
  // Central pixels: rho = sqrt(0.5), band row 0.207.
  EXPECT_NEAR(my.at<float>(24, 24), std::sqrt(0.5) - 0.5, 1e-5);
  EXPECT_NEAR(my.at<float>(25, 25), std::sqrt(0.5) - 0.5, 1e-5);
  // Just right of straight up, and its left neighbour.
  EXPECT_NEAR(mx.at<float>(0, 25), 0.149, 2e-3);
  EXPECT_NEAR(my.at<float>(0, 25), 24.005, 1e-3);
  // The offset (-0.5, -24.5) is an angle of -0.0204, or -0.65 columns, which wraps by a whole
  // turn: 200 - 0.65 - 0.5 = 198.85.
  EXPECT_NEAR(mx.at<float>(0, 24), 198.85, 1e-2);
  // Corner: theta = 2pi - pi/4, beyond the band.
  EXPECT_NEAR(mx.at<float>(0, 0), 174.5, 1e-3);
  EXPECT_NEAR(my.at<float>(0, 0), 24.5 * std::sqrt(2.0) - 0.5, 1e-4);
}

TEST(PolarPlane, PlaneToBandMapNumbersAndConsistency) {
  cv::Mat bx, by, px, py;
  CGradientFusion::computePlaneToPanoMaps(50, 50, 200, bx, by);
  ASSERT_EQ(bx.size(), cv::Size(200, 25));
  // Band pixel centres sit at half steps: column 0 is at angle 0.5 * 2pi / 200 = pi / 200, row 0
  // at radius 0.5.
  EXPECT_NEAR(bx.at<float>(0, 0), std::sin(kPi / 200) * 0.5 + 24.5, 1e-5);
  EXPECT_NEAR(by.at<float>(0, 0), 24.5 - std::cos(kPi / 200) * 0.5, 1e-5);
  CGradientFusion::computePanoToPlaneMaps(200, 25, px, py);
  // Plane point sampled by band pixel (r, c) maps back to (c, r).
  for (int r : {3, 12, 24}) {
    // Column 5 stays just clear of the wrap: at r = 3 the point lies 3.5 * sin(9.9 degrees) = 0.60
    // right of the centre, past 0.5, so interpolation does not mix columns near 199 with columns
    // near 0.
    for (int c : {5, 60, 150}) {
      cv::Mat pt(1, 1, CV_32FC2, cv::Scalar(bx.at<float>(r, c), by.at<float>(r, c)));
      cv::Mat back;
      cv::remap(px, back, pt, cv::noArray(), cv::INTER_LINEAR);
      cv::Mat backY;
      cv::remap(py, backY, pt, cv::noArray(), cv::INTER_LINEAR);
      // Columns get the wider tolerance because near the centre one plane pixel spans many of
      // them: at radius 3.5 the circle is 22 pixels long for 200 columns.
      EXPECT_NEAR(back.at<float>(0, 0), c, 1.0) << r << "," << c;
      EXPECT_NEAR(backY.at<float>(0, 0), r, 0.2) << r << "," << c;
    }
  }
}

TEST(PolarPlane, ResamplersClampOutsideTheBand) {
  // Each pixel encodes its own position, so a sampled value names the pixel it came from.
  cv::Mat pano(100, 200, CV_32F);
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 200; ++c) pano.at<float>(r, c) = r * 1000.0f + c;
  cv::Mat mx, my, plane;
  CGradientFusion::computePanoToPlaneMaps(200, 25, mx, my);
  CGradientFusion::panoToPlane(pano, plane, 200, 25, mx, my);
  ASSERT_EQ(plane.size(), cv::Size(50, 50));
  // The corner maps to row 34.15, which exists in the 100-row panorama; reading row 24 shows that
  // the limit is the 25-row band.
  EXPECT_FLOAT_EQ(plane.at<float>(0, 0), 24 * 1000.0f + 174);  // corner: nearest, clamped
  // A constant band comes back constant after the round trip.
  std::vector<cv::Mat> images = {cv::Mat(100, 200, CV_32FC3, cv::Scalar(7, 8, 9))};
  CGradientFusion f;
  f.topPanoSamplingBlur(images);
  EXPECT_LT(cv::norm(images[0], cv::Mat(100, 200, CV_32FC3, cv::Scalar(7, 8, 9)), cv::NORM_INF),
            1e-4);
}

// ---------------------------------------------------------------- weights and fusion

TEST(WeightMaps, SmoothingRadiiFollowTheRow) {
  // A single 1 per row: the smoothed row holds 1 / (2 radius + 1) over 2 radius + 1 columns.
  cv::Mat m = cv::Mat::zeros(100, 200, CV_32F);
  m.col(50).setTo(1);
  CGradientFusion::panoSmooth(m, kPi / 200);
  // The radii fit 0.5 / sin(pi * r / 100), rounded, where 0.5 is the angle pi / 200 in columns.
  // Row 1 gives 15.9, so 16; row 11 gives 1.48, so 1. Row 0 has no finite value and is capped at
  // half the width.
  const int expected[] = {100, 16, 8, 5, 4, 3, 3, 2, 2, 2, 2, 1};
  for (int r = 0; r < 12; ++r) {
    const int radius = expected[r];
    SCOPED_TRACE(r);
    if (radius == 100) {
      // The whole row in one 201-tap window, one column counted twice.
      EXPECT_NEAR(m.at<float>(r, 0), 1.0f / 201, 1e-6);
      EXPECT_NEAR(m.at<float>(99 - r, 0), 1.0f / 201, 1e-6);
      continue;
    }
    EXPECT_EQ(cv::countNonZero(m.row(r)), 2 * radius + 1);
    EXPECT_EQ(cv::countNonZero(m.row(99 - r)), 2 * radius + 1);
    EXPECT_NEAR(m.at<float>(r, 50), 1.0f / (2 * radius + 1), 1e-6);
  }
  // At the equator the 0.5 column still yields radius 1, so three columns are averaged.
  EXPECT_EQ(cv::countNonZero(m.row(50)), 3);
}

TEST(WeightMaps, SectorsTileTheRowAndWrapTheSeam) {
  CGradientFusion f;
  std::vector<cv::Mat> images(3, cv::Mat(100, 200, CV_8UC3));
  // Only a pointer is stored, so the vector must stay alive while f uses it.
  f.srcImages = &images;
  f.fusionWidth = 200;
  f.fusionHeight = 100;
  // The third seam lies beyond 2pi and the first below 0: both are taken modulo 2pi.
  f.seamLinePos = {static_cast<float>(-kPi / 2), static_cast<float>(kPi / 2),
                   static_cast<float>(2 * kPi + kPi)};
  std::vector<cv::Mat> maps;
  ASSERT_TRUE(f.generateWeightMaps(maps));
  ASSERT_EQ(maps.size(), 3u);
  cv::Mat sum = maps[0] + maps[1] + maps[2];
  EXPECT_LT(cv::norm(sum, cv::Mat::ones(100, 200, CV_32F), cv::NORM_INF), 1e-5);
  // Lens 0 runs from 270 degrees across the border to 90 degrees.
  EXPECT_FLOAT_EQ(maps[0].at<float>(50, 190), 1.0f);
  EXPECT_FLOAT_EQ(maps[0].at<float>(50, 10), 1.0f);
  EXPECT_FLOAT_EQ(maps[0].at<float>(50, 100), 0.0f);
  // Seam n starts lens n and the next seam ends it. 3pi folds to 180 degrees, so lens 1 covers 90
  // to 180 (column 75 is about 135) and lens 2 covers 180 to 270.
  EXPECT_FLOAT_EQ(maps[1].at<float>(50, 75), 1.0f);
  EXPECT_FLOAT_EQ(maps[2].at<float>(50, 125), 1.0f);
}

TEST(WeightMaps, RefusesShortSeamListsAndBadSizes) {
  std::vector<cv::Mat> images(3, cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(100)));
  struct Case {
    const char* name;
    int w, h;
    size_t seams;
  };
  // 202 x 101 passes the 2:1 test and has an even width, so only its odd height can cause the
  // refusal.
  for (const Case& c : {Case{"short seam list", 200, 100, 2}, Case{"odd size", 199, 100, 3},
                        Case{"not 2:1", 200, 80, 3}, Case{"odd height", 202, 101, 3}}) {
    SCOPED_TRACE(c.name);
    CGradientFusion f;
    f.srcImages = &images;
    f.fusionWidth = c.w;
    f.fusionHeight = c.h;
    f.seamLinePos.assign(c.seams, 0.5f);
    // The dummy entry makes it visible that a refused call leaves the output list as it was.
    std::vector<cv::Mat> maps(1, cv::Mat(1, 1, CV_32F, cv::Scalar(3)));
    EXPECT_FALSE(f.generateWeightMaps(maps));
    EXPECT_EQ(maps.size(), 1u);
    std::vector<cv::Mat> out;
    EXPECT_FALSE(f.getRGBGainMapList(out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(GradientFusion, SingleLensGainsNearOne) {
  std::vector<cv::Mat> images = {randomImage(100, 200, CV_8UC3, 5)};
  cv::GaussianBlur(images[0], images[0], cv::Size(11, 11), 3);
  CGradientFusion f;
  f.srcImages = &images;
  f.fusionWidth = 200;
  f.fusionHeight = 100;
  f.seamLinePos = {1.0f};
  // Order matters: the extended map is made from the plain one, and the gain maps are requested
  // once both are in place.
  ASSERT_TRUE(f.generateWeightMaps(f.weightMaps));
  f.extendedWeightMaps.resize(1);
  f.extendImage(f.weightMaps[0], f.extendedWeightMaps[0]);
  std::vector<cv::Mat> out;
  ASSERT_TRUE(f.getRGBGainMapList(out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type(), CV_32FC3);
  EXPECT_EQ(out[0].size(), cv::Size(200, 100));
  double lo, hi;
  cv::minMaxLoc(out[0].reshape(1), &lo, &hi);
  EXPECT_GT(lo, 0.97);
  EXPECT_LT(hi, 1.03);
}

TEST(GradientFusion, MarginsAndCrossFades) {
  CGradientFusion f;
  cv::Mat src(4, 8, CV_32F);
  for (int c = 0; c < 8; ++c) src.col(c).setTo(c);
  f.extendRatio = 0.25;
  cv::Mat ext;
  // The margin is 8 * 0.25 = 2 columns per side, copied from the opposite end: columns 6 and 7 go
  // in front, 0 and 1 behind.
  f.extendImage(src, ext);
  ASSERT_EQ(ext.cols, 12);
  EXPECT_EQ(ext.at<float>(0, 0), 6);
  EXPECT_EQ(ext.at<float>(0, 2), 0);
  EXPECT_EQ(ext.at<float>(0, 11), 1);
  // Column 0 is half panorama and half right margin.
  cv::Mat wide(100, 224, CV_32F, cv::Scalar(0));
  // The extra 24 columns are 12 per side, so wide column 212 shows the same place as panorama
  // column 0, stored at wide column 12.
  wide.colRange(212, 224).setTo(2);
  cv::Mat out;
  f.fuseLeftAndRightSide(wide, out);
  ASSERT_EQ(out.size(), cv::Size(200, 100));
  EXPECT_FLOAT_EQ(out.at<float>(0, 0), 1.0f);
  cv::Mat wide2(100, 224, CV_32F, cv::Scalar(24));
  wide2.colRange(0, 12).setTo(0);
  f.fuseLeftAndRightSide(wide2, out);
  // Output column 199 blends wide column 211 (24) with left margin column 11 (0) at 13/24 to
  // 11/24, giving 13. Column 0 above blends at 12/24, so the fade continues across the border in
  // steps of 1/24.
  EXPECT_NEAR(out.at<float>(5, 199), 24 * 13.0f / 24, 1e-4);
}

}  // namespace
