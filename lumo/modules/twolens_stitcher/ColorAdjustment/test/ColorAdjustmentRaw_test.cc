// Raw colour gain between two lenses on a synthetic panorama-sized rig: identity maps, lens 0
// weighted around column 0, lens 1 around the middle, seams at a quarter and three quarters.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "twolens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"

namespace {

using vlm::stitcher::ColorAdjustmentRaw;

// The middle column is 128 and a quarter of the width is 64, so the seams lie at columns 64 and
// 192.
constexpr int kW = 256, kH = 128;

// Weight of lens 0: 1 near columns 0 and W, 0 near W/2, linear ramps of `width` columns at
// the seams.
cv::Mat lens0Alpha(float width) {
  cv::Mat a(kH, kW, CV_32F);
  for (int c = 0; c < kW; ++c) {
    const float d = std::fabs(static_cast<float>(c) - kW / 2.0f);  // 0 in the middle
    // With width 8, column 64 has d = 64 and weight 0.5, column 60 reaches 1 and column 68 reaches
    // 0. Width 60 spreads the same ramp over columns 34 to 94.
    const float v = std::min(1.0f, std::max(0.0f, (d - kW / 4.0f) / width + 0.5f));
    a.col(c).setTo(v);
  }
  return a;
}

cv::Mat identityMap() {
  cv::Mat m(kH, kW, CV_32FC2);
  for (int r = 0; r < kH; ++r) {
    // Pixel centres as fractions of the size. The added half keeps the smallest coordinate at 0.5
    // / 256, above the 0 that marks a pixel no lens sees.
    for (int c = 0; c < kW; ++c) m.at<cv::Vec2f>(r, c) = cv::Vec2f((c + 0.5f) / kW, (r + 0.5f) / kH);
  }
  return m;
}

// A smooth scene of 16-bit levels.
cv::Mat scene(double scale) {
  cv::Mat s(kH, kW, CV_16UC3);
  for (int r = 0; r < kH; ++r) {
    for (int c = 0; c < kW; ++c) {
      // u makes one full turn over the width, so the scene runs from the last column into column 0
      // without a jump. At scale 1 the levels stay between 12000 and 30000, so the casts clip
      // nothing.
      const double u = 2 * M_PI * c / kW, v = M_PI * r / kH;
      s.at<cv::Vec3w>(r, c) = cv::Vec3w(cv::saturate_cast<ushort>(scale * (20000 + 8000 * std::sin(u) * std::sin(v))),
                                        cv::saturate_cast<ushort>(scale * (24000 + 6000 * std::cos(2 * u))),
                                        cv::saturate_cast<ushort>(scale * (18000 + 5000 * std::cos(v))));
    }
  }
  return s;
}

// Hands the object its maps, alphas and angle before a test calls getColorAlpha. Both alpha pairs
// are complements: the first has ramps of 8 columns, the second of 60.
struct Rig {
  ColorAdjustmentRaw gain;
  explicit Rig(bool uncoveredTop = false) {
    cv::Mat a0 = lens0Alpha(8.0f), b0 = lens0Alpha(60.0f);
    cv::Mat a1 = 1.0 - a0, b1 = 1.0 - b0;
    cv::Mat map0 = identityMap(), map1 = identityMap();
    if (uncoveredTop) {
      // Nothing sees the top rows: maps (0, 0), alphas 0.
      for (cv::Mat* m : {&map0, &map1}) m->rowRange(0, 4).setTo(cv::Scalar(0, 0));
      // Two rows more than the maps lose: rows 4 and 5 keep a usable map position but have no
      // weight from either lens in the narrow alphas.
      for (cv::Mat* m : {&a0, &a1}) m->rowRange(0, 6).setTo(0);
    }
    gain.setAlphaAndMaps({map0, map1}, {a0, a1}, {b0, b1});
    gain.setOverlapAngle(195.0f);
  }
};

// The gain image stacks the lenses, so row r of lens 1 is row 128 + r.
cv::Vec3f gainAt(const cv::Mat& gains, int lens, int r, int c) {
  return gains.at<cv::Vec3f>(lens * kH + r, c);
}

TEST(ColorAdjustmentRaw, IdenticalLensesKeepUnitGains) {
  Rig rig;
  const cv::Mat image = scene(1.0);
  cv::Mat gains;
  rig.gain.getColorAlpha({image, image}, gains, 0);
  ASSERT_EQ(gains.size(), cv::Size(kW, 2 * kH));
  ASSERT_EQ(gains.type(), CV_32FC3);
  EXPECT_FLOAT_EQ(rig.gain.lastRatio(), 1.0f);
  double lo, hi;
  cv::minMaxLoc(gains.reshape(1).rowRange(10, kH - 10), &lo, &hi);
  cv::Mat inner = gains.reshape(1);
  // With the channels laid side by side a row has 768 values. The rectangle takes rows 8 to 119,
  // the half of lens 0 without its top and bottom 8 rows.
  cv::minMaxLoc(inner(cv::Rect(0, 8, kW * 3, kH - 16)), &lo, &hi);
  EXPECT_NEAR(lo, 1.0, 1e-3);
  EXPECT_NEAR(hi, 1.0, 1e-3);
}

TEST(ColorAdjustmentRaw, ADarkerLensMeetsTheOtherAtTheSeam) {
  Rig rig;
  const cv::Mat bright = scene(1.0), dark = scene(0.8);
  cv::Mat gains;
  rig.gain.getColorAlpha({bright, dark}, gains, 0);
  // Lens 1 has 0.8 of the level of lens 0, and 1 / 0.8 = 1.25.
  EXPECT_NEAR(rig.gain.lastRatio(), 1.25, 0.01);
  double worst = 0;
  for (int seam : {kW / 4, 3 * kW / 4}) {
    for (int r = kH / 4; r < 3 * kH / 4; ++r) {
      const cv::Vec3f g0 = gainAt(gains, 0, r, seam), g1 = gainAt(gains, 1, r, seam);
      const cv::Vec3w p0 = bright.at<cv::Vec3w>(r, seam), p1 = dark.at<cv::Vec3w>(r, seam);
      for (int c = 0; c < 3; ++c) {
        // Corrected levels are compared, not gains. With no correction the relative gap would be
        // 0.2, ten times the limit below.
        const double v0 = p0[c] * g0[c], v1 = p1[c] * g1[c];
        worst = std::max(worst, std::fabs(v0 - v1) / v0);
      }
    }
  }
  EXPECT_LT(worst, 0.02);
  // Deep inside the brighter lens its gain stays near 1.
  EXPECT_NEAR(gainAt(gains, 0, kH / 2, 2)[1], 1.0, 0.05);
}

TEST(ColorAdjustmentRaw, CapAndFiniteGainsWhereNoLensCovers) {
  Rig rig(true);
  const cv::Mat bright = scene(1.0), dark = scene(0.25);
  cv::Mat b = bright.clone(), d = dark.clone();
  b.rowRange(0, 4).setTo(0);
  d.rowRange(0, 4).setTo(0);
  cv::Mat gains;
  rig.gain.getColorAlpha({b, d}, gains, 0);
  const float r = rig.gain.lastRatio();
  EXPECT_NEAR(r, 4.0, 0.1);
  EXPECT_TRUE(cv::checkRange(gains));  // no NaN or infinity
  double hi = 0;
  cv::minMaxLoc(gains.reshape(1), nullptr, &hi);
  // For a ratio of 4 the cap is 1.1 * 4 + 0.1 = 4.5; the last term allows for float rounding.
  EXPECT_LE(hi, 1.1 * r + 0.1 + 1e-4);
}

TEST(ColorAdjustmentRaw, NoSimilarPixelsGiveRatioOne) {
  Rig rig;
  const cv::Mat image = scene(1.0);
  const cv::Mat black = cv::Mat::zeros(kH, kW, CV_16UC3);
  cv::Mat gains;
  // A black lens 1 offers nothing to compare with, so the ratio has to fall back to exactly 1
  // instead of dividing by zero levels.
  rig.gain.getColorAlpha({image, black}, gains, 0);
  EXPECT_FLOAT_EQ(rig.gain.lastRatio(), 1.0f);
  EXPECT_TRUE(cv::checkRange(gains));
}

TEST(ColorAdjustmentRaw, RefusesImagesThatDoNotFit) {
  Rig rig;
  // The odd size shows whether a refused call touched the output: one call passes 8-bit images,
  // the other a single image.
  cv::Mat gains(2, 2, CV_32FC3, cv::Scalar::all(7));
  const cv::Mat eight(kH, kW, CV_8UC3, cv::Scalar::all(1));
  testing::internal::CaptureStderr();
  rig.gain.getColorAlpha({eight, eight}, gains, 0);
  rig.gain.getColorAlpha({scene(1.0)}, gains, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("lumo:"), std::string::npos);
  EXPECT_EQ(gains.size(), cv::Size(2, 2));
}

TEST(ColorAdjustmentRaw, SimilarityMaskAndValidity) {
  cv::Mat a(5, 5, CV_16UC1, cv::Scalar(1000)), b = a * 0.5;
  cv::Mat mask;
  ColorAdjustmentRaw::calcMaskNccUshort(a, b, mask);
  // b has half the level of a everywhere and still counts as similar, so a plain brightness factor
  // does not rule a pixel out. The 16 border pixels of the 5 x 5 image stay 0.
  EXPECT_EQ(cv::countNonZero(mask), 9);  // the interior only
  EXPECT_EQ(mask.at<uchar>(0, 0), 0);
  cv::Mat map(1, 3, CV_32FC2);
  map.at<cv::Vec2f>(0) = cv::Vec2f(0.5f, 0.5f);
  map.at<cv::Vec2f>(1) = cv::Vec2f(0.0f, 0.5f);
  map.at<cv::Vec2f>(2) = cv::Vec2f(-0.1f, 0.5f);
  cv::Mat valid;
  ColorAdjustmentRaw::getMaskFromMap(map, valid, 0);
  EXPECT_EQ(valid.at<float>(0), 1.0f);
  EXPECT_EQ(valid.at<float>(1), 0.0f);
  EXPECT_EQ(valid.at<float>(2), 0.0f);
}

}  // namespace
