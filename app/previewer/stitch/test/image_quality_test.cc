// The quality bench's scores (MSE, PSNR, SSIM) against values worked out by hand.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "image_quality.h"

namespace {

using image_quality::Ssim;

// Fine texture: smoothed noise, features a few pixels across.
cv::Mat SsimTexture(int size) {
  cv::Mat noise(size, size, CV_8UC3);
  cv::RNG rng(113);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(5, 5), 1.2);
  return noise;
}

TEST(QualitySsim, IdenticalImagesScoreOne) {
  const cv::Mat texture = SsimTexture(48);
  EXPECT_NEAR(Ssim(texture, texture), 1.0, 1e-12);
  cv::Mat grey;
  cv::cvtColor(texture, grey, cv::COLOR_BGR2GRAY);
  EXPECT_NEAR(Ssim(grey, grey), 1.0, 1e-12);
}

// Flat images: no structure, so SSIM is the luminance term (2ab + C1) / (a^2 + b^2 + C1) of
// the two lumas, C1 = 2.55^2; a channel's change moves luma by its BT.601 weight.
TEST(QualitySsim, FlatImagesGiveTheLuminanceTerm) {
  const struct {
    cv::Scalar other;
    double expected;
  } cases[] = {
      {{110, 110, 110}, 0.9954764441},  // luma 100 against 110
      {{100, 110, 100}, 0.9983758206},  // green +10: luma +5.87
      {{100, 100, 110}, 0.9995662976},  // red +10: luma +2.99
      {{110, 100, 100}, 0.9999357772},  // blue +10: luma +1.14
  };
  const cv::Mat flat(32, 32, CV_8UC3, cv::Scalar(100, 100, 100));
  for (const auto& c : cases) {
    const cv::Mat other(32, 32, CV_8UC3, c.other);
    EXPECT_NEAR(Ssim(flat, other), c.expected, 1e-7) << c.other;
    EXPECT_NEAR(Ssim(other, flat), c.expected, 1e-7) << c.other;
  }
}

// Shifting texture by more pixels loses more structure.
TEST(QualitySsim, LargerShiftsScoreLower) {
  const cv::Mat texture = SsimTexture(80);
  const cv::Rect inner(8, 8, 64, 64);
  double previous = 1.0;
  for (int shift : {0, 1, 2, 4}) {
    const double s = Ssim(texture(inner), texture(inner + cv::Point(shift, 0)));
    if (shift == 0) {
      EXPECT_NEAR(s, 1.0, 1e-12);
    } else {
      EXPECT_LT(s, previous - 0.02) << shift;
    }
    previous = s;
  }
  EXPECT_LT(previous, 0.7);
}

// Only the masked pixels count, and a pixel sees differences within the window's reach.
TEST(QualitySsim, MaskChoosesThePixels) {
  const cv::Mat texture = SsimTexture(64);
  cv::Mat changed = texture.clone();
  changed.colRange(0, 20).setTo(cv::Scalar(0, 0, 0));
  const struct {
    int from, to;  // masked columns
    bool perfect;
  } cases[] = {
      {26, 64, true},    // beyond the window's reach of the change
      {21, 64, false},   // within five columns of it
      {0, 20, false},    // on it
  };
  for (const auto& c : cases) {
    cv::Mat mask(64, 64, CV_8UC1, cv::Scalar(0));
    mask.colRange(c.from, c.to).setTo(255);
    const double s = Ssim(texture, changed, mask);
    if (c.perfect) {
      EXPECT_NEAR(s, 1.0, 1e-12) << c.from;
    } else {
      EXPECT_LT(s, 0.999) << c.from;
    }
  }
  // The rim without a whole window, and an empty mask, leave nothing to score.
  cv::Mat rim(64, 64, CV_8UC1, cv::Scalar(0));
  rim.colRange(0, 5).setTo(255);
  EXPECT_TRUE(std::isnan(Ssim(texture, changed, rim)));
  EXPECT_TRUE(std::isnan(Ssim(texture(cv::Rect(0, 0, 10, 10)), changed(cv::Rect(0, 0, 10, 10)))));
}

// The error is the mean over every sample of the masked pixels, whatever the channel count: a
// grey image scores as its three-channel copy (an error once divided grey sums by three,
// 4.77 dB too high).
TEST(QualityMse, MeanOverTheSamplesOfAnyChannelCount) {
  cv::Mat a(4, 8, CV_8UC1, cv::Scalar(100)), b = a.clone();
  b.colRange(0, 4).setTo(110);  // half the pixels 10 off
  EXPECT_DOUBLE_EQ(image_quality::Mse(a, b), 50.0);
  cv::Mat a3, b3;
  cv::cvtColor(a, a3, cv::COLOR_GRAY2BGR);
  cv::cvtColor(b, b3, cv::COLOR_GRAY2BGR);
  EXPECT_DOUBLE_EQ(image_quality::Mse(a3, b3), 50.0);
  EXPECT_NEAR(image_quality::Psnr(a, b), 10 * std::log10(255.0 * 255.0 / 50), 1e-12);
  EXPECT_DOUBLE_EQ(image_quality::Psnr(a, b), image_quality::Psnr(a3, b3));
  // One channel of three off by 12 at every pixel: 144 / 3.
  cv::Mat c3 = a3.clone();
  c3.setTo(cv::Scalar(100, 112, 100));
  EXPECT_DOUBLE_EQ(image_quality::Mse(a3, c3), 48.0);
  const struct {
    int from, to;  // masked columns
    double mse;
  } cases[] = {{0, 4, 100.0}, {4, 8, 0.0}, {2, 6, 50.0}};
  for (const auto& c : cases) {
    cv::Mat mask(4, 8, CV_8UC1, cv::Scalar(0));
    mask.colRange(c.from, c.to).setTo(255);
    EXPECT_DOUBLE_EQ(image_quality::Mse(a, b, mask), c.mse) << c.from;
    EXPECT_DOUBLE_EQ(image_quality::Mse(a3, b3, mask), c.mse) << c.from;
  }
  EXPECT_EQ(image_quality::Psnr(a, a), 99.0);
  EXPECT_TRUE(std::isnan(image_quality::Mse(a, b, cv::Mat(4, 8, CV_8UC1, cv::Scalar(0)))));
}

}  // namespace
