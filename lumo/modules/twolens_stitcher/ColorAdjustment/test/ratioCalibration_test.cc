/*
 * Checks exposure matching between two lenses at three levels: the 256-entry lookup table made
 * from one ratio, the mismatch score of two histograms under a pair of ratios, and the per-lens
 * ratios solved from paired pixel lists. The table tests pin exact levels up to 128 and only
 * bounds above it. The random pixels come from fixed seeds, so a given standard library draws the
 * same data on each run.
 */
#include "twolens_stitcher/ColorAdjustment/ratioCalibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using vlm::ratioCalibration;

TEST(GetMapping, RatioOneIsTheIdentityWithinALevel) {
  const std::vector<cv::Vec3b> table = ratioCalibration::getMapping(1.0);
  ASSERT_EQ(table.size(), 256u);
  for (int k = 0; k < 256; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(table[k][0], table[k][1]);
    EXPECT_EQ(table[k][0], table[k][2]);
    if (k <= 128) {
      EXPECT_EQ(table[k][0], k);
    } else {
      EXPECT_LE(std::abs(table[k][0] - k), 1);
    }
  }
}

TEST(GetMapping, HalfRatio) {
  const std::vector<cv::Vec3b> table = ratioCalibration::getMapping(0.5);
  // The integer division encodes truncation: 101 * 0.5 = 50.5 must map to 50, not 51.
  for (int k = 0; k <= 128; ++k) EXPECT_EQ(table[k][0], k / 2) << k;
  EXPECT_EQ(table[101][0], 50);
  // Plain halving would end at 127, so the table has to climb back towards white above level 128,
  // and the next check makes sure it does so without reversing any levels.
  EXPECT_GE(table[255][0], 254);
  for (int k = 1; k < 256; ++k) EXPECT_GE(table[k][0], table[k - 1][0]) << k;
}

TEST(GetMapping, BrightRatiosClampInsteadOfWrapping) {
  // 128 * 2.5 = 320 would keep only its low 8 bits (64).
  const std::vector<cv::Vec3b> table = ratioCalibration::getMapping(2.5);
  // k * 5 / 2 is the truncated product: 101 gives 252, 102 gives 255, and 103 gives 257, which is
  // held at 255.
  for (int k = 0; k <= 128; ++k) EXPECT_EQ(table[k][0], std::min(255, k * 5 / 2)) << k;
  EXPECT_EQ(table[255][0], 255);
}

TEST(GetMapping, UnusableRatiosGiveTheIdentity) {
  // NaN fails every ordered comparison, so a test like x <= 0 would let it through; it needs its
  // own case.
  for (double x : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity()}) {
    const std::vector<cv::Vec3b> table = ratioCalibration::getMapping(x);
    ASSERT_EQ(table.size(), 256u);
    for (int k = 0; k < 256; ++k) EXPECT_EQ(table[k], cv::Vec3b::all(uchar(k))) << x;
  }
}

TEST(ComputeRes, IdenticalHistogramsMatchAtEqualRatios) {
  std::vector<unsigned> h(256, 0);
  for (int k = 20; k < 200; k += 7) h[k] = k;
  EXPECT_EQ(ratioCalibration::computeRes_abc(h, h, 1.0, 1.0), 0.0);
  EXPECT_GT(ratioCalibration::computeRes_abc(h, h, 1.2, 1.0), 0.0);
  std::vector<unsigned> g(256, 0);
  for (int k = 0; k < 150; ++k) g[k] = 3;
  // Exchanging the histograms together with the ratios gives the same mismatch.
  EXPECT_DOUBLE_EQ(ratioCalibration::computeRes_abc(h, g, 1.1, 0.9),
                   ratioCalibration::computeRes_abc(g, h, 0.9, 1.1));
  // With no pixels at all, a division by the total count would give NaN, which fails EXPECT_EQ.
  const std::vector<unsigned> empty(256, 0);
  EXPECT_EQ(ratioCalibration::computeRes_abc(empty, empty, 1.0, 1.0), 0.0);
}

// Draws each channel independently from 5 to maxLevel inclusive, so maxLevel must be at least 5.
// The generator is taken by reference and advances with each call.
std::vector<cv::Vec3b> randomDarkPixels(std::mt19937& rng, int count, int maxLevel) {
  std::uniform_int_distribution<int> level(5, maxLevel);
  std::vector<cv::Vec3b> pixels(count);
  for (cv::Vec3b& p : pixels) p = cv::Vec3b(uchar(level(rng)), uchar(level(rng)), uchar(level(rng)));
  return pixels;
}

TEST(CalibrateExposure, RecoversAKnownRatio) {
  std::mt19937 rng(102);
  // Lens 1 sees everything 1.3 times brighter, below level 128.
  const std::vector<cv::Vec3b> p0 = randomDarkPixels(rng, 4000, 95);
  std::vector<cv::Vec3b> p1(p0.size());
  // The largest product, 95 * 1.3 = 123.5, becomes 124, so nothing saturates and rounding is the
  // only disturbance.
  for (size_t i = 0; i < p0.size(); ++i)
    for (int ch = 0; ch < 3; ++ch) p1[i][ch] = cv::saturate_cast<uchar>(p0[i][ch] * 1.3);
  // The same overlap is listed from both sides: entry i of `first` holds lens i's own pixels and
  // entry i of `second` the other lens's.
  std::vector<std::vector<cv::Vec3b>> first{p0, p1}, second{p1, p0};
  std::vector<double> ratios;
  ratioCalibration::calibrateExposure_points(first, second, ratios);
  ASSERT_EQ(ratios.size(), 2u);
  EXPECT_GT(ratios[0], 1.0);
  EXPECT_LT(ratios[1], 1.0);
  // The gain is shared between the lenses: with a product of 1, the ratios are near sqrt(1.3) =
  // 1.140 and 0.877.
  EXPECT_NEAR(ratios[0] / ratios[1], 1.3, 1.3 * 0.03);
  EXPECT_NEAR(ratios[0] * ratios[1], 1.0, 1e-6);
}

TEST(CalibrateExposure, IdenticalOrMissingPairsGiveOnes) {
  std::mt19937 rng(7);
  const std::vector<cv::Vec3b> p = randomDarkPixels(rng, 500, 250);
  struct Case {
    const char* what;
    std::vector<std::vector<cv::Vec3b>> first, second;
  };
  std::vector<Case> cases = {
      {"identical lists", {p, p}, {p, p}},
      {"no pairs", {{}, {}}, {{}, {}}},
      {"second lists empty", {p, p}, {{}, {}}},
      {"second list missing", {p, p}, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Three stale fives show whether the call both resizes the output to two and overwrites it.
    std::vector<double> ratios{5, 5, 5};
    ratioCalibration::calibrateExposure_points(c.first, c.second, ratios);
    ASSERT_EQ(ratios.size(), 2u);
    EXPECT_NEAR(ratios[0], 1.0, 1e-6);
    EXPECT_NEAR(ratios[1], 1.0, 1e-6);
  }
}

}  // namespace
