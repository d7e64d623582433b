// The first-generation CPU corrector: the stages' numbers, and the pipeline on a synthetic
// underwater frame.
#include "underwater_v1/underwater_correction_cpu.h"

#include <gtest/gtest.h>

#include "underwater_v1/underwater_correction_cpu_v2.h"
#include "uw1_test_util.h"

namespace lumo {
namespace {

using uw1_test::Cast;
using uw1_test::UnderwaterBgra;

// Turns fractions of full scale into 16-bit values, rounded and clamped: 0.2 becomes 13107.
cv::Vec3w Linear(double b, double g, double r) {
  return cv::Vec3w(cv::saturate_cast<uint16_t>(b * 65535), cv::saturate_cast<uint16_t>(g * 65535),
                   cv::saturate_cast<uint16_t>(r * 65535));
}

// 16 × 16: one statistics block (rows and columns 0 ... 7) filled with the means; the probe
// pixel at (12, 12) lies outside it.
cv::Mat MeansImage(double mb, double mg, double mr, const cv::Vec3w& probe) {
  cv::Mat img(16, 16, CV_16UC3, cv::Scalar::all(0));
  // Because the block is uniform, its means are exactly the given values. The remaining pixels are
  // zero, apart from the probe.
  img(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(Linear(mb, mg, mr)[0], Linear(mb, mg, mr)[1], Linear(mb, mg, mr)[2]));
  img.at<cv::Vec3w>(12, 12) = probe;
  return img;
}

TEST(UnderwaterCpu, RedCompensation) {
  UnderwaterCorrectionCpu uw;
  // Green strongest: R = 0.1 + 1.4 × 0.2 × 0.5, B = 0.2 + 0.8 × 0.05 × 0.5.
  cv::Mat img = MeansImage(0.25, 0.30, 0.10, Linear(0.2, 0.5, 0.1));
  // The factors 0.2 and 0.05 are differences of block means, green minus red (0.30 − 0.10) and
  // green minus blue (0.30 − 0.25); the closing 0.5 equals the probe's green. This gives red 0.24
  // and blue 0.22.
  uw.RedCompensate(img);
  cv::Vec3w p = img.at<cv::Vec3w>(12, 12);
  EXPECT_NEAR(p[2] / 65535.0, 0.24, 2e-4);
  EXPECT_NEAR(p[0] / 65535.0, 0.22, 2e-4);
  // The tolerance is about one 16-bit step, since the strongest channel must stay as it was; the
  // lifted channels are allowed about 13 steps.
  EXPECT_NEAR(p[1] / 65535.0, 0.5, 2e-5);
  // Blue strongest: R lifted by mB − mR = 0.2, G raised by −kB = 0.1, B kept.
  img = MeansImage(0.30, 0.20, 0.10, Linear(0.2, 0.5, 0.1));
  uw.RedCompensate(img);
  p = img.at<cv::Vec3w>(12, 12);
  EXPECT_NEAR(p[2] / 65535.0, 0.1 + 1.4 * 0.2 * 0.5, 2e-4);
  // Comes to 0.525, with red again at 0.24.
  EXPECT_NEAR(p[1] / 65535.0, 0.5 + 0.5 * 0.1 * 0.5, 2e-4);
  EXPECT_EQ(p[0], Linear(0.2, 0.5, 0.1)[0]);

  // No block: 8 rows, or every block holding a value above 0.8.
  for (const cv::Mat& unchanged :
       {cv::Mat(8, 64, CV_16UC3, cv::Scalar(Linear(0.25, 0.3, 0.1)[0], Linear(0.25, 0.3, 0.1)[1], 1000)),
        MeansImage(0.25, 0.81, 0.1, Linear(0.2, 0.5, 0.1))}) {
    // The compensation works in place and copies of a cv::Mat share their pixels, so without the
    // clone the image would be compared with itself.
    cv::Mat copy = unchanged.clone();
    uw.RedCompensate(copy);
    EXPECT_EQ(cv::norm(copy, unchanged, cv::NORM_INF), 0);
  }
}

TEST(UnderwaterCpu, MasksAndBlend) {
  UnderwaterCorrectionCpu uw;
  cv::Mat img(1, 6, CV_16UC3);
  // 58978 and 58977 lie on either side of the highlight limit. Blue or green alone reaching it
  // marks the pixel, as entries 3 and 5 show; full red does not, as entries 0 and 4 show.
  const cv::Vec3w px[6] = {{0, 0, 65535}, {65535, 0, 0}, {3000, 0, 3000},
                           {58978, 0, 0},  {58977, 58977, 65535}, {0, 58978, 0}};
  for (int i = 0; i < 6; ++i) img.at<cv::Vec3w>(0, i) = px[i];
  const cv::Mat blend = uw.BlendingMask(img), high = uw.HighlightMask(img, 65535);
  EXPECT_FLOAT_EQ(blend.at<float>(0, 0), 0.8f);
  EXPECT_FLOAT_EQ(blend.at<float>(0, 1), 0.1f);
  // Equal blue and red get the same weight as pure red; only the pixel dominated by blue drops to
  // 0.1.
  EXPECT_FLOAT_EQ(blend.at<float>(0, 2), 0.8f);
  const float expected_high[6] = {0, 1, 0, 1, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(high.at<float>(0, i), expected_high[i]) << i;

  cv::Mat result(1, 1, CV_8UC3, cv::Scalar::all(200)), source(1, 1, CV_8UC3, cv::Scalar::all(100));
  cv::Mat w(1, 1, CV_32FC1, cv::Scalar(0.8));
  uw.Blend(result, source, w);
  // The mask is the weight of the corrected image: 0.8 × 200 + 0.2 × 100 = 180. The blend is
  // written into result.
  EXPECT_EQ(result.at<cv::Vec3b>(0, 0), cv::Vec3b(180, 180, 180));
}

TEST(UnderwaterCpu, GainSmoothing) {
  struct Case {
    cv::Vec3f previous, measured;
    bool smooth;
    cv::Vec3f expected;
  } cases[] = {
      {{1.0f, 1, 1.0f}, {2.0f, 1, 1.0f}, true, {1.7f, 1, 1.0f}},     // ratio jumps: 70 % at once
      {{1.0f, 1, 1.0f}, {1.1f, 1, 1.0f}, true, {1.002f, 1, 1.0f}},   // 2 % per frame
      {{1.0f, 1, 1.0f}, {2.0f, 1, 1.0f}, false, {2.0f, 1, 1.0f}},    // image mode, first frame
  };
  for (const Case& c : cases) {
    // 0.98 is the weight of the previous gain: 0.98 × 1.0 + 0.02 × 1.1 = 1.002. After a jump the
    // new measurement gets 0.7 instead, 1.0 + 0.7 × 1.0 = 1.7, and without smoothing it is taken
    // as it is.
    const cv::Vec3f g = UnderwaterCorrectionCpu::SmoothGains(c.previous, c.measured, 0.98f, c.smooth);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], c.expected[k], 1e-5f);
  }
}

TEST(UnderwaterCpu, WhiteFixOfAnEmptyChannel) {
  UnderwaterCorrectionCpu uw;
  // Unlike the stages tested above, the white fix needs Init, which creates the histograms it
  // uses.
  ASSERT_EQ(uw.Init(32, 32).code, 0);
  // Blue only 0 and 255; green and red spread over 20 ... 219.
  cv::Mat img(20, 20, CV_8UC3);
  // Each level of green and red from 20 to 219 occurs exactly twice, and blue is split evenly
  // between its two ends.
  for (int i = 0; i < 400; ++i)
    img.at<cv::Vec3b>(i / 20, i % 20) = cv::Vec3b(i % 2 ? 255 : 0, 20 + i / 2, 20 + i / 2);
  const cv::Mat original = img.clone();
  cv::Vec3f low(-1, -1, -1), high(-1, -1, -1);
  uw.WhiteFix(img, 0.002f, 0.999f, low, high, 0.98f);
  // The low point is 1, a level that no blue pixel has. For green the fractions mean 0.8 and 399.6
  // of 400 pixels, so its points are the extreme levels 20 and 219.
  EXPECT_EQ(low[0], 1.0f);
  EXPECT_EQ(high[0], 255.0f);
  EXPECT_EQ(low[1], 20.0f);
  EXPECT_EQ(high[1], 219.0f);
  // Smoothing from the stored points.
  cv::Vec3f low2(10, 10, 10), high2(200, 200, 200);
  cv::Mat again = original.clone();
  uw.WhiteFix(again, 0.002f, 0.999f, low2, high2, 0.98f);
  // The stored point dominates: 0.02 × 20 + 0.98 × 10 = 10.2.
  EXPECT_NEAR(low2[1], 0.02f * 20 + 0.98f * 10, 1e-4f);
}

TEST(UnderwaterCpu, CorrectsAnUnderwaterFrame) {
  const cv::Mat frame = UnderwaterBgra(160, 96, 7);
  UnderwaterCorrectionCpu uw;
  ASSERT_EQ(uw.Init(160, 96).code, 0);
  cv::Mat out(96, 160, CV_8UC4);
  ASSERT_EQ(uw.ProcessImage(frame, out).code, 0);
  // The absolute value also catches a correction that overshoots into the opposite cast.
  EXPECT_LT(std::abs(Cast(out)), 0.5 * Cast(frame)) << Cast(frame) << " -> " << Cast(out);
  EXPECT_GT(cv::mean(out)[2], cv::mean(frame)[2] + 20);
  EXPECT_EQ(uw.frame_count(), 1);

  // Video frames smooth the gains; BGR24 output refers to the corrector's own image.
  uw.set_pixel_format(BGR24);
  cv::Mat bgr, bgr_out(96, 160, CV_8UC3);
  cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
  const cv::Vec3f before = uw.wb_gains();
  ASSERT_EQ(uw.ProcessVideoFrame(bgr, bgr_out).code, 0);
  // The call makes bgr_out refer to the corrector's buffer instead of the one allocated above, so
  // the two share memory afterwards.
  EXPECT_EQ(bgr_out.data, uw.result().data);
  EXPECT_NEAR(uw.wb_gains()[0], before[0], 1e-3f);  // the same frame measures the same gains

  // One row fewer than given to Init is refused, both as input and as output.
  cv::Mat small(95, 160, CV_8UC3);
  EXPECT_EQ(uw.ProcessVideoFrame(small, bgr_out).code, -10);
  EXPECT_EQ(uw.ProcessVideoFrame(bgr, small).code, -10);
  cv::Mat none;
  EXPECT_EQ(uw.ProcessVideoFrame(bgr, none).message, "output image empty");
  // An empty input ends the stream: the next call gets −21 too, although its images are valid and
  // it goes through ProcessImage.
  EXPECT_EQ(uw.ProcessVideoFrame(cv::Mat(), bgr_out).code, -21);
  EXPECT_EQ(uw.ProcessImage(bgr, bgr_out).code, -21);
  // One image and one video frame succeeded; refused calls are not counted.
  EXPECT_EQ(uw.frame_count(), 2);
}

TEST(UnderwaterCpu, NarrowFramesRun) {
  // Eight rows are too few for a statistics block, as the red compensation test shows, so frames
  // this small must pass through without one.
  for (const cv::Size size : {cv::Size(40, 8), cv::Size(8, 40), cv::Size(1, 1)}) {
    UnderwaterCorrectionCpu uw;
    ASSERT_EQ(uw.Init(size.width, size.height).code, 0);
    const cv::Mat frame = UnderwaterBgra(size.width, size.height, 3);
    cv::Mat out(size, CV_8UC4);
    EXPECT_EQ(uw.ProcessVideoFrame(frame, out).code, 0) << size;
  }
}

TEST(UnderwaterCpuV2, InitStoresTheQuarterSize) {
  UnderwaterCorrectionCpuV2 uw;
  cv::Mat out;
  // Processing before Init gives −11.
  EXPECT_EQ(uw.ProcessImage(cv::Mat(4, 4, CV_8UC4), out).code, -11);
  ASSERT_EQ(uw.Init(1918, 1080).code, 0);
  // The division by four drops the remainder: 1918 / 4 = 479.5 becomes 479.
  EXPECT_EQ(uw.quarter_width(), 479);
  EXPECT_EQ(uw.quarter_height(), 270);
  EXPECT_TRUE(uw.initialized());
  EXPECT_EQ(uw.histogram_count(), 0u);  // no base initialisation
}

}  // namespace
}  // namespace lumo
