// The shared stages: parameters, the skip gate, compensation against a scalar reference,
// brightening, the haze estimate's windows and light, and the LUT file handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "underwater_test_util.h"
#include "vlm_test/test_support.h"

namespace lumo {
namespace {

using uw_test::CapturedLog;
using uw_test::Contains;
using uw_test::CpuProbe;
using uw_test::UnderwaterBgr;

// Runs the stages of the correction one at a time on CpuProbe objects and compares pixels and
// internal state with hand-worked numbers or a plain reference. A frame passes through
// ChannelCompensate, AutoBrighten and HazeRemove in that order. Gamma, airlight and the
// adjusted-LUT flag persist in the object from frame to frame, so checks of first-frame behaviour
// start with a new probe. The LUT tests write small files, load them through SetLutFilePath and,
// for a good file, call AdjustLut before reading the merged table.
TEST(UnderwaterParamsTest, CoefficientsFollowStrengthAndBalance) {
  // The rows follow omega = 0.45 · strength, rfg = strength / balance, rfb = strength − rfg, gfb =
  // 0.3 · strength and bfg = 0.6 · strength. Strength 0.5 with balance 0.5 gives rfg 1.0 and rfb
  // −0.5.
  struct Case {
    float strength, balance;
    float omega, rfg, rfb, gfb, bfg;
  } cases[] = {
      {1.0f, 0.5f, 0.45f, 2.0f, -1.0f, 0.3f, 0.6f},
      {1.0f, 1.0f, 0.45f, 1.0f, 0.0f, 0.3f, 0.6f},
      {0.5f, 0.5f, 0.225f, 1.0f, -0.5f, 0.15f, 0.3f},
      {0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    CpuProbe uw(128, 64);
    uw.SetParams({c.strength + 0.25f, c.balance});  // a change first, so the next one applies
    uw.SetParams({c.strength, c.balance});
    const auto& k = uw.coeffs();
    EXPECT_FLOAT_EQ(k.haze_omega, c.omega) << c.strength << "/" << c.balance;
    EXPECT_FLOAT_EQ(k.red_from_green, c.rfg);
    // This is a difference that can be 0, where a relative comparison would leave no room for
    // rounding.
    EXPECT_NEAR(k.red_from_blue, c.rfb, 1e-7);
    EXPECT_FLOAT_EQ(k.green_from_blue, c.gfb);
    EXPECT_FLOAT_EQ(k.blue_from_green, c.bfg);
    EXPECT_NEAR(k.red_from_green + k.red_from_blue, c.strength, 1e-6);
    // These three do not scale with strength or balance, so each row expects the same values.
    EXPECT_FLOAT_EQ(k.min_transmission, 0.3f);
    EXPECT_FLOAT_EQ(k.guided_eps, 0.01f);
    EXPECT_DOUBLE_EQ(k.brightness_gain, 1.5);
  }
}

// A new corrector starts with strength 1.0 and balance 0.5, so the first SetParams call is no
// change and the carried state survives. The second changes the strength, on which the LUT blend
// also depends, so the blend has to be made again.
TEST(UnderwaterParamsTest, SameValuesKeepTheSmoothingNewValuesClearIt) {
  CpuProbe uw(128, 64);
  uw.SetVideoModeState(0.8f, cv::Vec3f(10, 20, 30));
  uw.SetParams({1.0f, 0.5f});
  EXPECT_EQ(uw.gamma(), 0.8f);
  EXPECT_EQ(uw.airlight(), cv::Vec3f(10, 20, 30));
  EXPECT_TRUE(uw.lut_adjusted());
  uw.SetParams({0.7f, 0.5f});
  EXPECT_EQ(uw.gamma(), 0.0f);
  EXPECT_EQ(uw.airlight(), cv::Vec3f(0, 0, 0));
  EXPECT_FALSE(uw.lut_adjusted());
}

TEST(UnderwaterBaseTest, InitAndPixelFormat) {
  // Only the width is too small here, so one short side is enough for a refusal. The size is
  // checked by Init, not by the constructor, and 64 is the smallest side accepted.
  CpuProbe small(63, 200);
  aError err;
  const std::string log = CapturedLog([&] { err = small.Init(); });
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "height_ < 64 || width_ < 64");
  EXPECT_TRUE(Contains(log, "lumo: Init: height_ < 64 || width_ < 64"));
  CpuProbe uw(64, 64);
  EXPECT_EQ(uw.Init().code, 0);
  EXPECT_EQ(uw.pixel_format(), BGRA32);
  // RGB24 differs from the initial BGRA32, so the check after the refused NV12 can tell a kept
  // format from a reset one.
  uw.SetPixelFormat(RGB24);
  const std::string bad = CapturedLog([&] { uw.SetPixelFormat(NV12); });
  EXPECT_EQ(uw.pixel_format(), RGB24);
  EXPECT_TRUE(Contains(bad, "unsupport pixel format:NV12, current pixel format:RGB24"));
}

// G.8 written out per pixel, the weights derived from the sampled means by hand.
cv::Mat CompensateReference(const cv::Mat& in, const underwater::CorrectionCoefficients& k) {
  // The means use every fourth row and column, 40 × 24 samples for a 160 × 96 frame. Sampling
  // other pixels would shift the weights and break the exact comparison.
  double sums[3] = {0, 0, 0};
  int count = 0;
  for (int y = 0; y < in.rows; y += 4)
    for (int x = 0; x < in.cols; x += 4, ++count)
      for (int c = 0; c < 3; ++c) sums[c] += in.at<cv::Vec3b>(y, x)[c];
  const float m0 = static_cast<float>(sums[0] / count), m1 = static_cast<float>(sums[1] / count),
              m2 = static_cast<float>(sums[2] / count);
  // The gain is 0 up to a gap of 20, then rises at slope 1.5 and meets the plain gap at 60: (60 −
  // 20) · 1.5 = 60. A gap of 30 gives 15.
  auto gain = [](float d) { return d > 60 ? d : std::max(0.0f, (d - 20) * 1.5f); };
  const bool blue = m1 < m0;
  // The stronger of blue and green is the source s, and the weaker is the target t that gets
  // raised.
  const int s = blue ? 0 : 1, t = blue ? 1 : 0;
  // The divisors make a pixel at the mean rise by the coefficient times the gap. With blue 140,
  // green 100 and strength 1, green rises by 0.3 · 40 = 12.
  const float kst = blue ? (m0 - m1) * (k.green_from_blue / (255 - m1) / m0)
                         : (m1 - m0) * (k.blue_from_green / (255 - m0) / m1);
  const float krg = k.red_from_green / (255 - m2) / m1 * gain(m1 - m2);
  const float krb = k.red_from_blue / (255 - m2) / m0 * gain(m0 - m2);
  cv::Mat out = in.clone();
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      // Both formulas read the input pixel, so red is computed from the green and blue levels
      // before either is raised.
      const cv::Vec3b v = in.at<cv::Vec3b>(y, x);
      cv::Vec3b& o = out.at<cv::Vec3b>(y, x);
      // The factor 255 − v[t] shrinks the raise as the channel nears white.
      o[t] = cv::saturate_cast<uchar>(std::nearbyint((255.0f - v[t]) * kst * v[s] + v[t]));
      o[2] = cv::saturate_cast<uchar>(std::nearbyint(v[2] + (255.0f - v[2]) * (v[0] * krb + v[1] * krg)));
    }
  return out;
}

TEST(UnderwaterBaseTest, CompensationMatchesTheScalarRule) {
  for (uint64_t seed : {1u, 2u}) {
    CpuProbe uw(160, 96);
    cv::Mat in = UnderwaterBgr(160, 96, seed);
    if (seed == 2) {  // green stronger than blue: the other blue-green term
      in.forEach<cv::Vec3b>([](cv::Vec3b& v, const int*) { std::swap(v[0], v[1]); });
    }
    cv::Mat out;
    uw.ChannelCompensate(in, out);
    // A skipped frame comes back unchanged, which would make the comparison below meaningless.
    ASSERT_FALSE(uw.compensation_skipped());
    const cv::Mat expect = CompensateReference(in, uw.coeffs());
    EXPECT_EQ(cv::norm(out, expect, cv::NORM_INF), 0) << seed;
    EXPECT_GT(cv::mean(out)[2], cv::mean(in)[2] + 5) << "red raised";
  }
}

// The skipped colours are those that make a divisor of the weights zero: the green mean, the blue
// mean or 255 minus the red mean. In the last row red is 15 and 19 levels below blue and green, so
// its gain is 0, while blue rises by 0.6 · 4 = 2.4 to 102.
TEST(UnderwaterBaseTest, SkipGateAndNoRedBelowTwentyLevels) {
  struct Case {
    const char* name;
    cv::Scalar colour;
    bool skipped;
  } cases[] = {
      {"no green", cv::Scalar(120, 0, 40), true},
      {"no blue", cv::Scalar(0, 120, 40), true},
      {"red saturated", cv::Scalar(120, 120, 255), true},
      {"red close to both", cv::Scalar(100, 104, 85), false},
  };
  for (const Case& c : cases) {
    CpuProbe uw(64, 64);
    const cv::Mat in(64, 64, CV_8UC3, c.colour);
    cv::Mat out;
    uw.ChannelCompensate(in, out);
    EXPECT_EQ(uw.compensation_skipped(), c.skipped) << c.name;
    const cv::Vec3b px = out.at<cv::Vec3b>(10, 10);
    if (c.skipped) {
      EXPECT_EQ(cv::norm(in, out, cv::NORM_INF), 0) << c.name;
    } else {
      EXPECT_EQ(px[2], 85) << "g = 0 below 20 levels";
      EXPECT_GT(px[0], 100) << "blue raised from green";
    }
  }
  // Blue and green both at 255: no blue-green term instead of 0 · ∞.
  CpuProbe uw(64, 64);
  // Red at 200 keeps the gate from skipping the frame, so the blue-green weight is really reached
  // with 255 − m equal to 0.
  const cv::Mat white(64, 64, CV_8UC3, cv::Scalar(255, 255, 200));
  cv::Mat out;
  uw.ChannelCompensate(white, out);
  EXPECT_FALSE(uw.compensation_skipped());
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[0], 255);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[1], 255);
}

// Grey 51 is 0.2 of full scale and the gain of 1.5 aims at 0.3, so gamma is ln 0.3 / ln 0.2 =
// 0.748 and the level becomes 0.3 · 255 = 76.5.
TEST(UnderwaterBaseTest, BrighteningAtGreyMean51) {
  CpuProbe uw(64, 64);
  cv::Mat img(64, 64, CV_8UC3, cv::Scalar::all(51));
  uw.AutoBrighten(img);
  EXPECT_NEAR(uw.gamma(), std::log(0.3) / std::log(0.2), 1e-6);
  EXPECT_NEAR(uw.gamma(), 0.748, 1e-3);
  EXPECT_NEAR(img.at<cv::Vec3b>(5, 5)[0], 76.5, 0.5);
  // The table holds the amount to add to a level, j · ((j / 255)^e − 1), held to at most 2j. Level
  // 51 gains 76.5 − 51 = 25.5. Level 3 would gain about 6.19 and is cut to 6, while level 4 gains
  // 7.39, just under its limit of 8.
  float table[256];
  const float e = uw.gamma() - 1.0f;
  EXPECT_NEAR(e, -0.252, 1e-3);
  CpuProbe::BrightenTable(e, table);
  EXPECT_EQ(table[0], 0.0f);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(table[j], 2.0f * j) << j;
  EXPECT_NEAR(table[4], 7.39, 0.01);
  EXPECT_NEAR(table[51], 25.5, 0.01);

  // A bright frame is left alone, but its gamma is kept.
  CpuProbe bright(64, 64);
  cv::Mat light(64, 64, CV_8UC3, cv::Scalar::all(160));
  bright.AutoBrighten(light);
  EXPECT_EQ(light.at<cv::Vec3b>(0, 0), cv::Vec3b(160, 160, 160));
  // An exponent above 1 would darken the frame, which is why the pixels stay as they are.
  EXPECT_GT(bright.gamma(), 1.0f);

  // The second frame blends 2 % of its own gamma into the first one's.
  cv::Mat again(64, 64, CV_8UC3, cv::Scalar::all(160));
  // Both frames have the same mean and thus the same gamma of their own, so 0.98 · γ + 0.02 · γ
  // must stay at γ.
  const float first = bright.gamma();
  bright.AutoBrighten(again);
  EXPECT_NEAR(bright.gamma(), first, 1e-6);

  // A white frame has no exponent: no change, and no infinite gamma carried on.
  CpuProbe white(64, 64);
  // A mean of 1.0 has logarithm 0, which would be the divisor of the exponent. Once stored, an
  // infinite gamma would survive the blending with later frames.
  cv::Mat w(64, 64, CV_8UC3, cv::Scalar::all(255));
  white.AutoBrighten(w);
  EXPECT_TRUE(std::isfinite(white.gamma()));
  EXPECT_EQ(w.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
}

// The stages run in a chain on one image, and each result is compared with the untouched input.
// Zero strength makes the four compensation weights 0, and a transmission of 1 turns (v − A) / t +
// A back into v for any light A.
TEST(UnderwaterBaseTest, StrengthZeroChangesNothingButHaze) {
  CpuProbe uw(128, 64);
  uw.SetParams({0.0f, 0.5f});
  const cv::Mat in = UnderwaterBgr(128, 64, 4);
  cv::Mat out;
  uw.ChannelCompensate(in, out);
  EXPECT_EQ(cv::norm(in, out, cv::NORM_INF), 0);
  uw.AutoBrighten(out);
  EXPECT_EQ(cv::norm(in, out, cv::NORM_INF), 0);
  uw.HazeRemove(out);  // ω = 0: t = 1 everywhere
  EXPECT_EQ(cv::norm(in, out, cv::NORM_INF), 0);
}

// The window is chosen from the quarter-size image. It is odd in these cases, so the kernel has a
// centre pixel, and a window of 1 leaves the per-pixel minimum as it is.
TEST(UnderwaterBaseTest, WindowsAndDarkChannel) {
  struct Case {
    int w, h, small_w, small_h, window;
  } cases[] = {{1920, 960, 480, 240, 9}, {128, 64, 32, 16, 1}, {3840, 1920, 960, 480, 17}};
  for (const Case& c : cases) {
    CpuProbe uw(c.w, c.h);
    EXPECT_EQ(uw.small_width(), c.small_w);
    EXPECT_EQ(uw.small_height(), c.small_h);
    EXPECT_EQ(CpuProbe::MorphologyWindow(cv::Mat(c.small_h, c.small_w, CV_8UC1)), c.window);
  }
  CpuProbe uw(1920, 960);
  // At 480 × 240 the window is 9, as in the first row above. The dark channel is the lowest of the
  // three channels, then the lowest value within that window.
  const cv::Mat small = UnderwaterBgr(480, 240, 8);
  std::vector<cv::Mat> planes;
  cv::split(small, planes);
  cv::Mat lowest = cv::min(planes[0], cv::min(planes[1], planes[2]));
  cv::Mat expect;
  cv::erode(lowest, expect, cv::Mat::ones(9, 9, CV_8U));
  EXPECT_EQ(cv::norm(uw.DarkChannel(small), expect, cv::NORM_INF), 0);
}

TEST(UnderwaterBaseTest, AirlightPicksTheBrightestHazeAndSmooths) {
  CpuProbe uw(256, 128);
  // The lowest channel is 10 in the background and at least 60 in the patch, so the dark channel
  // leads to the patch and grey decides within it. The expected light is the colour of that one
  // brightest pixel, not an average.
  cv::Mat small(32, 64, CV_8UC3, cv::Scalar(40, 50, 10));
  small(cv::Rect(40, 10, 12, 12)).setTo(cv::Scalar(200, 180, 60));
  small.at<cv::Vec3b>(15, 45) = cv::Vec3b(210, 190, 70);  // brighter grey, same dark channel area
  cv::Mat grey;
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  const cv::Mat dark = uw.DarkChannel(small);
  EXPECT_EQ(uw.AtmosphericLight(small, grey, dark), cv::Vec3f(210, 190, 70));

  // The first light is taken whole. The next one counts for 2 %: 0.98 · 100 + 0.02 · 200 = 102 for
  // blue and 0.98 · 100 = 98 for green.
  uw.SmoothAirlight(true, cv::Vec3f(100, 100, 100));
  EXPECT_EQ(uw.airlight(), cv::Vec3f(100, 100, 100));
  uw.SmoothAirlight(true, cv::Vec3f(200, 0, 100));
  EXPECT_NEAR(uw.airlight()[0], 102, 1e-4);
  EXPECT_NEAR(uw.airlight()[1], 98, 1e-4);
  EXPECT_NEAR(uw.airlight()[2], 100, 1e-4);

  // A black quarter image has no candidate: the light stays, or is white before any frame.
  const cv::Mat black(32, 64, CV_8UC3, cv::Scalar::all(0));
  cv::Mat black_grey(32, 64, CV_8UC1, cv::Scalar(0));
  const cv::Vec3f kept = uw.airlight();
  EXPECT_EQ(uw.AtmosphericLight(black, black_grey, uw.DarkChannel(black)), kept);
  CpuProbe fresh(256, 128);
  EXPECT_EQ(fresh.AtmosphericLight(black, black_grey, fresh.DarkChannel(black)),
            cv::Vec3f(255, 255, 255));
  // With a white light, black stays black: (0 − 255) / t + 255 is not above 0 for any t up to 1.
  cv::Mat frame(128, 256, CV_8UC3, cv::Scalar::all(0));
  fresh.HazeRemove(frame);
  EXPECT_EQ(fresh.airlight(), cv::Vec3f(255, 255, 255));
  EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0);
}

TEST(UnderwaterBaseTest, TransmissionSkipsChannelsWithoutLight) {
  CpuProbe uw(256, 128);
  // Blue and red both give 0.5 of their light, so t = 1 − 0.45 · 0.5 = 0.775. Green has no light,
  // and its 0 / 0 must not enter the minimum.
  cv::Mat small(16, 16, CV_8UC3, cv::Scalar(100, 0, 50));
  const cv::Mat t = uw.TransmissionMap(small, cv::Vec3f(200, 0, 100));
  EXPECT_TRUE(cv::checkRange(t));
  EXPECT_NEAR(t.at<float>(3, 3), 1.0f - 0.45f * 0.5f, 1e-6);
  // The full haze step on a frame whose red is 0 everywhere stays finite.
  cv::Mat frame = UnderwaterBgr(256, 128, 3);
  frame.forEach<cv::Vec3b>([](cv::Vec3b& v, const int*) { v[2] = 0; });
  uw.HazeRemove(frame);
  EXPECT_EQ(uw.airlight()[2], 0.0f);
  EXPECT_GT(cv::mean(frame)[0], 0.0);
}

// A transmission of 0.1 is raised to 0.3, so blue becomes (100 − 130) / 0.3 + 130 = 30; without
// the floor it would fall to 0. The 0.5 entry is above the floor and is used as given.
TEST(UnderwaterBaseTest, RemoveWaterFloorsTheTransmission) {
  CpuProbe uw(64, 64);
  cv::Mat img(2, 2, CV_8UC3, cv::Scalar(100, 150, 200));
  cv::Mat t(2, 2, CV_32F, cv::Scalar(0.1f));
  t.at<float>(1, 1) = 0.5f;
  uw.RemoveWater(img, t, cv::Vec3f(130, 130, 130));
  EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 197, 255));  // (v − 130) / 0.3 + 130
  EXPECT_EQ(img.at<cv::Vec3b>(1, 1), cv::Vec3b(70, 170, 255));
}

// The header fields are passed apart from the table, so a test can write a header that does not
// match the data behind it.
void WriteLut(const std::string& path, int32_t type, int32_t range, int32_t step, const cv::Mat& table) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(&type), 4);
  f.write(reinterpret_cast<const char*>(&range), 4);
  f.write(reinterpret_cast<const char*>(&step), 4);
  f.write(reinterpret_cast<const char*>(table.data), static_cast<std::streamsize>(table.total() * 3));
}

TEST(UnderwaterLutTest, LoadBlendAndFailures) {
  vlm_test::TempDir dir;
  LUT3d<unsigned char> grade(256, 16);
  cv::RNG(12).fill(grade.table(), cv::RNG::UNIFORM, 0, 256);
  WriteLut(dir / "grade.lut", 16, 256, 16, grade.table());
  WriteLut(dir / "type17.lut", 17, 256, 16, grade.table());

  CpuProbe uw(128, 64);
  ASSERT_EQ(uw.SetLutFilePath(dir / "grade.lut").code, 0);
  // Loading prepares the identity table but leaves the blend to AdjustLut.
  EXPECT_FALSE(uw.lut_adjusted());
  ASSERT_TRUE(uw.identity_lut());
  // The row is blue node 16 and green node 2, the column red node 3. At step 16 that is 256, 32
  // and 48, with 256 saturated to 255.
  EXPECT_EQ(uw.identity_lut()->table().at<cv::Vec3b>(16 * 17 + 2, 3), cv::Vec3b(255, 32, 48));
  // Strength sets the share of the grade in the blend, so 0.5 puts each merged entry midway
  // between identity and grade.
  uw.SetParams({0.5f, 0.5f});
  EXPECT_EQ(uw.AdjustLut().code, 0);
  EXPECT_TRUE(uw.lut_adjusted());
  const cv::Vec3b a = uw.identity_lut()->table().at<cv::Vec3b>(40, 5);
  const cv::Vec3b b = grade.table().at<cv::Vec3b>(40, 5);
  const cv::Vec3b m = uw.merged_lut().table().at<cv::Vec3b>(40, 5);
  // The sum of two levels can be odd, so the rounded mean may be off by half a level.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], (a[c] + b[c]) / 2.0, 0.5 + 1e-6);

  // A missing file: −4, and the record names the path and why.
  aError err;
  std::string log = CapturedLog([&] { err = uw.SetLutFilePath(dir / "none.lut"); });
  EXPECT_EQ(err.code, -4);
  EXPECT_EQ(err.message, "");
  EXPECT_TRUE(Contains(log, dir / "none.lut"));
  EXPECT_TRUE(Contains(log, "Read Error!"));
  EXPECT_FALSE(uw.lut());
  EXPECT_FALSE(uw.merged_lut().empty()) << "the last blend stays in use";

  log = CapturedLog([&] { err = uw.SetLutFilePath(dir / "type17.lut"); });
  EXPECT_EQ(err.code, -10);
  EXPECT_TRUE(Contains(log, "lumo: data type doesn't match. "));
  EXPECT_FALSE(uw.lut());
}

// The log's lines that hold `part`.
std::vector<std::string> LinesWith(const std::string& log, const std::string& part) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    // A last line without a newline still counts; begin then passes the end of the log and the
    // loop stops.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(begin, end - begin);
    if (Contains(line, part)) lines.push_back(std::move(line));
    begin = end + 1;
  }
  return lines;
}

// Every refused file gives one error record of this operation that names the path and why,
// whether the reader threw (-4) or refused the header (-10).
TEST(UnderwaterLutTest, EveryFailureNamesThePathAndTheCause) {
  vlm_test::TempDir dir;
  LUT3d<unsigned char> grade(256, 16);  // 17 nodes per axis
  const cv::Mat& table = grade.table();
  WriteLut(dir / "type17.lut", 17, 256, 16, table);
  WriteLut(dir / "range0.lut", 16, 0, 16, table);
  WriteLut(dir / "range300.lut", 16, 300, 16, table);
  WriteLut(dir / "step0.lut", 16, 256, 0, table);
  // One table row is left out, 17 entries or 51 bytes, under a header that is itself valid.
  WriteLut(dir / "cut.lut", 16, 256, 16, table.rowRange(0, table.rows - 1));
  {
    // The block closes the stream, so the bytes are on disk before the file is read.
    std::ofstream f(dir / "header.lut", std::ios::binary);
    // The explicit length is needed because the text contains zero bytes, at the first of which a
    // plain string write would stop.
    f.write("\x10\0\0\0\0\1\0\0", 8);  // two of the three header ints
  }
  std::filesystem::create_directory(dir / "folder.lut");
  struct Case {
    std::string name;
    int code;
    std::string cause;
  } cases[] = {
      {"none.lut", -4, "Read Error!"},
      {"folder.lut", -4, "Read Error!"},
      {"header.lut", -4, "Read Error!"},
      {"type17.lut", -10, "element type 17, not 16"},
      {"range0.lut", -10, "value range 0, not 2 to 256"},
      {"range300.lut", -10, "value range 300, not 2 to 256"},
      {"step0.lut", -10, "step 0 does not fit value range 256"},
      {"cut.lut", -10, "the table of 17 x 17 x 17 entries is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    CpuProbe uw(128, 64);
    aError err;
    const std::string log = CapturedLog([&] { err = uw.SetLutFilePath(path); });
    EXPECT_EQ(err.code, c.code);
    // The cause goes to the log record; the returned error carries the code and module but no
    // message.
    EXPECT_EQ(err.message, "");
    EXPECT_EQ(err.module, "lumo");
    EXPECT_FALSE(uw.lut());
    const std::vector<std::string> records = LinesWith(log, "can't load LUT file");
    // An ASSERT, because the lines below index the first record.
    ASSERT_EQ(records.size(), 1u) << log;
    EXPECT_TRUE(Contains(records[0], " E underwater_correction_base:")) << records[0];
    const std::string text = ":  lumo: can't load LUT file " + path + ": " + c.cause;
    // Without this guard, a record shorter than the text would wrap the unsigned subtraction
    // below.
    ASSERT_GE(records[0].size(), text.size());
    // Comparing the end of the line ignores the log prefix and also proves that nothing follows
    // the cause.
    EXPECT_EQ(records[0].substr(records[0].size() - text.size()), text);
  }
}

}  // namespace
}  // namespace lumo
