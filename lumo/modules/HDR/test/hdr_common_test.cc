#include "HDR/hdr_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace lumo::hdr_common;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

cv::Mat RandomBgr(int rows, int cols, uint32_t seed) {
  cv::Mat m(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

}  // namespace

TEST(HdrWeights, ExposureWeightOfGreyColourAndBlackPixels) {
  struct Case {
    cv::Vec3b pixel;
    float expected;
  } cases[] = {
      {{127, 127, 127}, 254.99f},  // mid grey: the Gaussian's peak
      {{0, 0, 255}, 435.2f},       // spread 255 plus table[85]
      {{0, 0, 0}, 11.2f},          // black
  };
  for (const Case& c : cases) {
    cv::Mat img(1, 1, CV_8UC3, cv::Scalar(c.pixel[0], c.pixel[1], c.pixel[2]));
    cv::Mat w;
    computeWeightMap(img, w, 127.5f, 51.f);
    ASSERT_EQ(w.type(), CV_32FC1);
    EXPECT_NEAR(w.at<float>(0, 0), c.expected, 0.05f) << c.pixel;
    EXPECT_GT(w.at<float>(0, 0), 0.f);
  }
  // Four channels: the first three bytes of each pixel are read, stepping by four.
  cv::Mat bgra(1, 2, CV_8UC4, cv::Scalar(0, 0, 255, 9));
  cv::Mat w;
  computeWeightMap(bgra, w, 127.5f, 51.f);
  EXPECT_NEAR(w.at<float>(0, 1), 435.2f, 0.05f);
}

TEST(HdrWeights, Alpha3MatchesTheTargetAndCapsAtTheBrightest) {
  const float F = 1.2f, G = 255.f - 255.f / 1.2f;
  cv::Mat g1(1, 1, CV_8UC1, cv::Scalar(40)), g2(1, 1, CV_8UC1, cv::Scalar(100)),
      g3(1, 1, CV_8UC1, cv::Scalar(180));
  for (bool cap : {false, true}) {
    cv::Mat t(1, 1, CV_32FC1, cv::Scalar(220.f));  // brighter than every bracket
    cv::Mat w1(1, 1, CV_32FC1, cv::Scalar(0.2f)), w2(1, 1, CV_32FC1, cv::Scalar(0.5f)),
        w3(1, 1, CV_32FC1, cv::Scalar(0.3f));
    computeAlpha3<uint8_t>(g1, g2, g3, t, F, G, cap, w1, w2, w3);
    const float lifted = std::trunc(40 / F + G) * w1.at<float>(0) +
                         std::trunc(100 / F + G) * w2.at<float>(0) +
                         std::trunc(180 / F + G) * w3.at<float>(0);
    const float target = cap ? 180.f : 220.f;
    EXPECT_NEAR(lifted, target / F + G, 1e-3f) << cap;
    EXPECT_NEAR(w2.at<float>(0) / w1.at<float>(0), 2.5f, 1e-5f);  // ratios kept
  }
}

TEST(HdrWeights, WeightedFusion3) {
  const cv::Mat a = RandomBgr(12, 16, 1), b = RandomBgr(12, 16, 2), c = RandomBgr(12, 16, 3);
  // F = 1, G = 0 and weights 1, 0, 0 give the first image back exactly.
  cv::Mat one(12, 16, CV_32FC1, cv::Scalar(1.f)), zero(12, 16, CV_32FC1, cv::Scalar(0.f));
  cv::Mat out;
  weightedFusion3(a, b, c, one, zero, zero, 1.f, 0.f, out);
  ASSERT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(out, a, cv::NORM_INF), 0);

  // Weight maps of the image's size: each pixel uses its own weights.
  cv::Mat w1(12, 16, CV_32FC1), w2(12, 16, CV_32FC1), w3(12, 16, CV_32FC1);
  cv::randu(w1, 0, 1);
  cv::randu(w2, 0, 1);
  w3 = 1 - w1 - w2;
  const float F = 1.2f, G = 255.f - 255.f / 1.2f;
  weightedFusion3(a, b, c, w1, w2, w3, F, G, out);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int k = 0; k < 3; ++k) {
        const float v = ((a.at<cv::Vec3b>(y, x)[k] / F + G) * w1.at<float>(y, x) +
                         (b.at<cv::Vec3b>(y, x)[k] / F + G) * w2.at<float>(y, x)) +
                        (c.at<cv::Vec3b>(y, x)[k] / F + G) * w3.at<float>(y, x);
        EXPECT_EQ(out.at<cv::Vec3b>(y, x)[k], cv::saturate_cast<uint8_t>((v - G) * F));
      }
    }
  }

  // Smaller weights are interpolated: a 1 x 2 map of 1 | 0 fades across the columns.
  cv::Mat half(1, 2, CV_32FC1);
  half.at<float>(0, 0) = 1.f;
  half.at<float>(0, 1) = 0.f;
  cv::Mat rest = 1 - half;
  cv::Mat white(4, 8, CV_8UC3, cv::Scalar::all(200)), black(4, 8, CV_8UC3, cv::Scalar::all(0));
  cv::Mat nothing(1, 2, CV_32FC1, cv::Scalar(0.f));
  weightedFusion3(white, black, black, half, rest, nothing, 1.f, 0.f, out);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[0], 200);  // x = 0: weight 1
  EXPECT_EQ(out.at<cv::Vec3b>(0, 2)[0], 100);  // x = 2: half way to the second cell
  EXPECT_EQ(out.at<cv::Vec3b>(0, 7)[0], 0);    // past the last cell centre: held
}

TEST(HdrWeights, GuidedFilterKeepsFlatAreasAndStaysOnTheUnitScale) {
  cv::Mat img(40, 40, CV_8UC1, cv::Scalar(51));
  cv::Mat out;
  guidedFilter(img, 5, 0.01, out);
  ASSERT_EQ(out.depth(), CV_32F);
  EXPECT_NEAR(cv::mean(out)[0], 0.2, 1e-5);
  // A strong edge survives (a ~ 1 where the variance dwarfs eps).
  img.colRange(20, 40).setTo(255);
  guidedFilter(img, 2, 1e-4, out);
  EXPECT_NEAR(out.at<float>(10, 5), 0.2f, 1e-3f);
  EXPECT_NEAR(out.at<float>(10, 35), 1.0f, 1e-3f);
}

TEST(HdrWeights, LowUpThresholdTails) {
  // No values outside 0..255: 0 and 255.
  cv::Mat inRange(100, 100, CV_32FC1, cv::Scalar(100.f));
  float low = -1, up = -1;
  computeLowUpThreshold(inRange, 0.001f, 0.001f, low, up);
  EXPECT_EQ(low, 0.f);
  EXPECT_EQ(up, 255.f);

  // 1000 values above 255 (256 .. 1255), up ratio 0.001: index trunc(999 - 1.0) = 998.
  cv::Mat highs(100, 100, CV_32FC1, cv::Scalar(100.f));
  for (int i = 0; i < 1000; ++i) highs.at<float>(i / 100, i % 100) = 256.f + static_cast<float>(i);
  for (int i = 0; i < 500; ++i) highs.at<float>(50 + i / 100, i % 100) = -1.f - static_cast<float>(i);
  computeLowUpThreshold(highs, 0.01f, 0.001f, low, up);
  EXPECT_EQ(up, 256.f + 998.f);
  EXPECT_EQ(low, -500.f + 5.f);  // index trunc(0.01 * 500) = 5 of the ascending lows

  // 1000 x 1000: every 8th pixel is visited.
  cv::Mat big(1000, 1000, CV_32FC1, cv::Scalar(0.f));
  float* d = big.ptr<float>();
  d[8] = 300.f;  // visited
  d[9] = 900.f;  // skipped
  computeLowUpThreshold(big, 0.001f, 0.f, low, up);
  EXPECT_EQ(up, 300.f);

  // Not float: logged, and the neutral tails instead of reading past the buffer.
  cv::Mat bytes(100, 100, CV_8UC1, cv::Scalar(7));
  CaptureStderr();
  computeLowUpThreshold(bytes, 0.001f, 0.001f, low, up);
  EXPECT_NE(GetCapturedStderr().find("lumo: image is not 32F"), std::string::npos);
  EXPECT_EQ(low, 0.f);
  EXPECT_EQ(up, 255.f);
}

TEST(HdrWeights, CompressBrightnessKnees) {
  struct Case {
    float in, out;
  } cases[] = {
      {-40.f, 0.f},    // low threshold -> 0
      {12.f, 32.f},    // halfway up the lower segment
      {64.f, 64.f},    // low knee stays
      {100.f, 100.f},  // between the knees: unchanged
      {192.f, 192.f},  // high knee stays
      {319.f, 255.f},  // up threshold -> 255
  };
  cv::Mat img(1, 6, CV_32FC1);
  for (int i = 0; i < 6; ++i) img.at<float>(i) = cases[i].in;
  compressBrightness(img, 64.f, 192.f, -40.f, 319.f, -1);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(img.at<float>(i), cases[i].out, 1e-3f) << cases[i].in;
}

TEST(HdrWeights, SaturationGain) {
  struct Case {
    cv::Vec3b in;
    float gain;
    cv::Vec3b out;
  } cases[] = {
      {{10, 20, 40}, 0.f, {23, 23, 23}},     // grey at the truncated mean 23.33
      {{90, 90, 90}, 3.f, {90, 90, 90}},     // grey pixels never change
      {{10, 20, 40}, 2.f, {0, 16, 56}},      // (10 - 23.33) * 2 + 23.33 < 0 -> 0
      {{200, 250, 240}, 2.f, {170, 255, 250}},
  };
  for (const Case& c : cases) {
    cv::Mat img(1, 1, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
    enhanceSatulation(img, c.gain, -1);
    EXPECT_EQ(img.at<cv::Vec3b>(0), c.out) << c.in << " gain " << c.gain;
  }
}

TEST(HdrToneMapping, GuidedKneeAndMidToneGain) {
  // A one-pixel detail on a flat field of 128: out = in + knee(detail) * (gain[base] - 1), the
  // part cut by the knee having moved into the base. Flat areas stay as they are.
  struct Case {
    float spike;
    float expected;
  } cases[] = {
      {10.f, 138.f + 10.f * 0.2499924f},               // a detail of 10 stays whole
      {45.f, 173.f + 24.89f * (1.2372f - 1.f)},        // 45 -> 24.9, base moved to ~148
      {-45.f, 83.f - 24.89f * (1.2372f - 1.f)},        // -45 -> -24.9, base moved to ~108
  };
  for (const Case& c : cases) {
    cv::Mat img(101, 101, CV_32FC1, cv::Scalar(128.f));
    img.at<float>(50, 50) = 128.f + c.spike;
    tonemapping_guided(img, -1);
    EXPECT_NEAR(img.at<float>(50, 50), c.expected, 0.06f) << c.spike;
    EXPECT_NEAR(img.at<float>(5, 5), 128.f, 1e-3f);
  }
}

TEST(HdrToneMapping, GuidedCompressesTheTailsIntoRange) {
  cv::Mat img(200, 200, CV_32FC1);
  for (int x = 0; x < 200; ++x) img.col(x).setTo(-100.f + 450.f * x / 199.f);  // -100 .. 350
  tonemapping_guided(img, -1);
  double mn, mx;
  cv::minMaxLoc(img(cv::Rect(30, 30, 140, 140)), &mn, &mx);
  EXPECT_GT(mn, -3.0);
  EXPECT_LT(mx, 258.0);
  EXPECT_NEAR(img.at<float>(100, 100), -100.f + 450.f * 100 / 199.f, 1.0f);  // mid-tones stay
}

TEST(HdrToneMapping, ClaheEqualisesOntoTheByteRange) {
  cv::Mat img(100, 100, CV_32FC1);
  cv::RNG rng(3);
  rng.fill(img, cv::RNG::UNIFORM, -600.f, 1200.f);  // beyond both clip limits
  img.at<float>(0, 0) = 5000.f;
  tonemapping_clahe(img, cv::Mat());
  double mn, mx;
  cv::minMaxLoc(img, &mn, &mx);
  EXPECT_GE(mn, 0.0);
  EXPECT_NEAR(mx, 255.0, 1e-3);
  EXPECT_NEAR(img.at<float>(0, 0), 255.f, 1e-3f);  // above 1000: bin 1499

  // The mask limits the histogram only: the masked-out half is mapped too, and a histogram of
  // the left half alone puts its values on the full range.
  cv::Mat ramp(100, 200, CV_32FC1);
  for (int x = 0; x < 200; ++x) ramp.col(x).setTo(static_cast<float>(x));
  cv::Mat mask = cv::Mat::zeros(ramp.size(), CV_8UC1);
  mask.colRange(0, 100).setTo(255);
  tonemapping_clahe(ramp, mask);
  EXPECT_LT(ramp.at<float>(5, 99), ramp.at<float>(5, 150));  // masked out, mapped all the same
  EXPECT_NEAR(ramp.at<float>(5, 199), 255.f, 1e-3f);
  cv::minMaxLoc(ramp, &mn, &mx);
  EXPECT_GE(mn, 0.0);
}

TEST(HdrToneMapping, HistrefStretchesTowardTheReferenceTails) {
  // 200 x 200 gives 20000 samples (d = 10): the image's 50..200 range reaches the references'
  // 0..255 tails.
  cv::Mat img(200, 200, CV_32FC1), r1(200, 200, CV_8UC1), r2(200, 200, CV_8UC1);
  cv::RNG rng(5);
  rng.fill(img, cv::RNG::UNIFORM, 50.f, 200.f);
  rng.fill(r1, cv::RNG::UNIFORM, 0, 256);
  rng.fill(r2, cv::RNG::UNIFORM, 0, 256);
  img.at<float>(0, 0) = 900.f;  // outside the 256 bins: clamped, not indexed past the table
  img.at<float>(0, 2) = -300.f;
  tonemapping_histref(img, r1, r2, cv::Mat());
  cv::Mat inner = img(cv::Rect(0, 1, 200, 199));
  double mn, mx;
  cv::minMaxLoc(inner, &mn, &mx);
  EXPECT_LT(mn, 10.0);
  EXPECT_GT(mx, 245.0);

  // Fewer than 2000 samples (d = 0): both stretches map [-1, 256] onto itself.
  cv::Mat small(40, 40, CV_32FC1);
  rng.fill(small, cv::RNG::UNIFORM, 50.f, 200.f);
  const cv::Mat before = small.clone();
  tonemapping_histref(small, r1(cv::Rect(0, 0, 40, 40)).clone(),
                      r2(cv::Rect(0, 0, 40, 40)).clone(), cv::Mat());
  EXPECT_LT(cv::norm(small, before, cv::NORM_INF), 1e-4);

  // Not CV_32FC1: logged and left unchanged, the process goes on.
  cv::Mat two(40, 40, CV_32FC2, cv::Scalar::all(3));
  CaptureStderr();
  tonemapping_histref(two, r1, r2, cv::Mat());
  EXPECT_NE(GetCapturedStderr().find("lumo: image should be CV32FC1"), std::string::npos);
  EXPECT_EQ(cv::norm(two, cv::Mat(40, 40, CV_32FC2, cv::Scalar::all(3)), cv::NORM_INF), 0);
}
