// The SIMD corrector: its quirks (pairs, sampled means, the six histogram parts), the guard
// against frames without green, and the vector loops beside their scalar twins.
#include "underwater_v1/underwater_correction_simd.h"

#include <gtest/gtest.h>

#include <cmath>

#include "uw1_test_util.h"

namespace lumo {
namespace {

using uw1_test::Cast;
using uw1_test::UnderwaterBgra;

class Simd : public ::testing::Test {
 protected:
  // The ASSERT returns from Open only, so a test carries on after a failed Init. Tests that call a
  // single stage directly do without Open.
  void Open(int w, int h) { ASSERT_EQ(uw_.Init(w, h).code, 0); }
  UnderwaterCorrectionSimd uw_;
};

TEST_F(Simd, WhiteBalanceSkipsTheLastPixelsOfARow) {
  for (const bool scalar : {false, true}) {
    // Both loops must leave out the same pixels, so the scalar twin is held to the same
    // expectation.
    uw_.set_scalar_reference(scalar);
    for (int width : {7, 8, 13}) {
      cv::Mat img(3, width, CV_16UC4, cv::Scalar(1000, 2000, 3000, 65535));
      CorrectionParam param{};
      // The gains divide: a ratio of 2 turns 1000 into 500.
      for (int c = 0; c < 3; ++c) param.wb_ratio[c] = 2.0f;
      param.wb_ratio[3] = 1.0f;
      uw_.AutoWbApplySimd(img, 65535, param);
      // Pixels go in pairs and the loop stops short of the row end, so an even width loses a whole
      // pair. Widths 7, 8 and 13 give 6, 6 and 12 corrected pixels.
      const int used = width % 2 ? width - 1 : width - 2;
      for (int x = 0; x < width; ++x) {
        const cv::Vec4w v = img.at<cv::Vec4w>(2, x);
        const cv::Vec4w expected = x < used ? cv::Vec4w(500, 1000, 1500, 65535) : cv::Vec4w(1000, 2000, 3000, 65535);
        EXPECT_EQ(v, expected) << "width " << width << " x " << x << " scalar " << scalar;
      }
    }
  }
}

TEST_F(Simd, HistogramDropsTheRemainderOfSix) {
  Open(13, 1);
  cv::Mat img(1, 13, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  img.at<cv::Vec4b>(0, 12) = cv::Vec4b(99, 99, 99, 255);  // pixel 12 is the one left out
  uw_.histogram(img);
  // 13 pixels make two groups of six, so 12 are counted and the odd colour of the last one reaches
  // no bin.
  EXPECT_EQ(uw_.histograms()[0][10], 12u);
  EXPECT_EQ(uw_.histograms()[0][99], 0u);
  EXPECT_EQ(uw_.histograms()[2][30], 12u);
}

TEST_F(Simd, RedCompensationByTheDominantChannel) {
  // raised_a, raised_b and kept are channel indices in B, G, R order.
  struct Case {
    cv::Scalar fill;  // 16-bit B, G, R
    int raised_a, raised_b, kept;
  } cases[] = {
      {{10000, 20000, 5000, 65535}, 2, 0, 1},   // green strongest: red and blue
      {{25000, 20000, 5000, 65535}, 2, 1, 0},   // blue over green: red and green
  };
  for (const Case& c : cases) {
    cv::Mat img(4, 8, CV_16UC4, c.fill);
    // Copied before the call because the compensation writes into img. The fill is uniform, so one
    // pixel stands for them all.
    const cv::Vec4w before = img.at<cv::Vec4w>(1, 1);
    CorrectionParam param{};
    uw_.RedCompensateSimd(img, param);
    const cv::Vec4w after = img.at<cv::Vec4w>(1, 1);
    EXPECT_GT(after[c.raised_a], before[c.raised_a]);
    EXPECT_GT(after[c.raised_b], before[c.raised_b]);
    EXPECT_EQ(after[c.kept], before[c.kept]);
    EXPECT_EQ(after[3], 65535);
    // Mean green minus mean red on a 0..1 scale, 15000 / 65535 or about 0.229. Both cases share
    // those two means.
    EXPECT_NEAR(param.diff[0], (20000 - 5000) / 65535.0, 1e-6);
  }
  // All white: the means are not numbers and nothing changes.
  cv::Mat white(4, 8, CV_16UC4, cv::Scalar(60000, 60000, 60000, 65535));
  // A clone is needed, since a plain cv::Mat copy would share the pixels that are about to be
  // processed.
  const cv::Mat copy = white.clone();
  CorrectionParam param{};
  uw_.RedCompensateSimd(white, param);
  // NaN compares unequal to everything, itself included, so isnan is the only direct check.
  EXPECT_TRUE(std::isnan(param.diff[0]));
  EXPECT_EQ(cv::norm(white, copy, cv::NORM_INF), 0);
}

TEST_F(Simd, AWideInputIsCorrectedInPlace) {
  Open(32, 16);
  cv::Mat wide(16, 32, CV_16UC4, cv::Scalar(20000, 15000, 3000, 65535));
  // The const reference protects the cv::Mat header and not its pixels. A caller who still needs a
  // 16-bit input must clone it first.
  const cv::Mat before = wide.clone();
  cv::Mat out(16, 32, CV_8UC4);
  ASSERT_EQ(uw_.ProcessImage(wide, out).code, 0);
  EXPECT_GT(cv::norm(wide, before, cv::NORM_INF), 0);
}

TEST_F(Simd, AFrameWithoutGreenKeepsFiniteGains) {
  Open(64, 48);
  // Strong blue, no red: the dehaze weight is 0 everywhere, so no block holds any green.
  const cv::Mat dark(48, 64, CV_8UC4, cv::Scalar(200, 40, 0, 255));
  const cv::Mat frame = UnderwaterBgra(64, 48, 5);
  cv::Mat out(48, 64, CV_8UC4);
  // No earlier good frame exists yet, so the gains can only fall back to their starting value of
  // 1.
  ASSERT_EQ(uw_.ProcessVideoFrame(dark, out).code, 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(uw_.param().wb_ratio[c], 1.0f) << c;  // 1.0 at first
  ASSERT_EQ(uw_.ProcessVideoFrame(frame, out).code, 0);
  // Held by value, so the later calls cannot change what it is compared with.
  const cv::Vec3f good = uw_.previous_gains();
  ASSERT_EQ(uw_.ProcessVideoFrame(dark, out).code, 0);
  EXPECT_EQ(uw_.previous_gains(), good);  // kept through the frame without green
  // A good frame after the bad one shows that nothing non-finite stayed in the carried state.
  ASSERT_EQ(uw_.ProcessVideoFrame(frame, out).code, 0);
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(uw_.param().wb_ratio[c]));
  EXPECT_TRUE(std::isfinite(uw_.param().scale[0]));
  EXPECT_GT(cv::mean(out)[2], cv::mean(frame)[2]);
}

TEST_F(Simd, VectorLoopsMatchTheScalarTwin) {
  // 160x96 splits evenly into groups of six pixels, while 37x23 is 851 pixels with 5 left over and
  // has odd rows, so the loop ends are exercised too.
  for (const cv::Size size : {cv::Size(160, 96), cv::Size(37, 23)}) {
    const cv::Mat frame = UnderwaterBgra(size.width, size.height, 11);
    UnderwaterCorrectionSimd vec, ref;
    ASSERT_EQ(vec.Init(size.width, size.height).code, 0);
    ASSERT_EQ(ref.Init(size.width, size.height).code, 0);
    ref.set_scalar_reference(true);
    cv::Mat a(size, CV_8UC4), b(size, CV_8UC4);
    // Repeating the frame lets any difference in state carried between frames build up and show.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(vec.ProcessVideoFrame(frame, a).code, 0);
      ASSERT_EQ(ref.ProcessVideoFrame(frame, b).code, 0);
      EXPECT_LE(cv::norm(a, b, cv::NORM_INF), 1) << size << " frame " << i;
    }
    EXPECT_LT(std::abs(Cast(a)), Cast(frame)) << Cast(frame) << " -> " << Cast(a);
  }
}

TEST(CorrectionParam, KernelLayout) {
  // The struct is shared with the kernel, so a field added or resized here must be matched there.
  // This checks the total size, not the offsets.
  EXPECT_EQ(sizeof(CorrectionParam), 80u);
}

}  // namespace
}  // namespace lumo
