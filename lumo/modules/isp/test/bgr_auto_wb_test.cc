#include "isp/bgr_auto_wb.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "isp/curve.h"

namespace lumo {
namespace isp {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const cv::Vec3w kCast(1000, 2000, 500);  // B, G, R

// 32 × 32: 4 × 4 regions of one 8 × 8 block each.
cv::Mat Grid(const cv::Vec3w& fill) { return cv::Mat(32, 32, CV_16UC3, cv::Scalar(fill[0], fill[1], fill[2])); }

cv::Mat Region(cv::Mat& img, int index) { return img(cv::Rect(8 * (index % 4), 8 * (index / 4), 8, 8)); }

TEST(BgrAutoWBAnalyze, GreyWorldGainsWithoutTheExtremeRegions) {
  cv::Mat img = Grid(kCast);
  Region(img, 5).setTo(cv::Scalar(1000, 2000, 2000));   // largest R/G
  Region(img, 10).setTo(cv::Scalar(1000, 2000, 100));   // smallest R/G
  Region(img, 3).setTo(cv::Scalar(4000, 2000, 500));    // largest B/G
  Region(img, 12).setTo(cv::Scalar(200, 2000, 500));    // smallest B/G
  cv::Vec3f gains;
  ASSERT_EQ(BgrAutoWBAnalyze(img, 65535, gains).code, 0);
  EXPECT_NEAR(gains[0], 0.25f, 1e-6f);  // red / green
  EXPECT_EQ(gains[1], 1.0f);
  EXPECT_NEAR(gains[2], 0.5f, 1e-6f);   // blue / green
}

TEST(BgrAutoWBAnalyze, ClippedBlocksAndSmallRegions) {
  cv::Vec3f gains;
  // Every block clipped: all regions keep their seeds, the gains are 1.
  cv::Mat white = Grid(cv::Vec3w(65535, 65535, 65535));
  ASSERT_EQ(BgrAutoWBAnalyze(white, 65535, gains).code, 0);
  EXPECT_FLOAT_EQ(gains[0], 1.0f);
  EXPECT_FLOAT_EQ(gains[2], 1.0f);
  // Fewer than 32 rows: the first three row bands are below 8 rows and keep ratios of 1, the
  // last band still balances.
  cv::Mat low(30, 64, CV_16UC3, cv::Scalar(kCast[0], kCast[1], kCast[2]));
  ASSERT_EQ(BgrAutoWBAnalyze(low, 65535, gains).code, 0);
  EXPECT_NEAR(gains[0], 0.25f, 1e-4f);
  cv::Mat tiny(24, 64, CV_16UC3, cv::Scalar(kCast[0], kCast[1], kCast[2]));
  ASSERT_EQ(BgrAutoWBAnalyze(tiny, 65535, gains).code, 0);
  EXPECT_FLOAT_EQ(gains[0], 1.0f);
  // A clipped value in a block's last row drops the whole block, like a block that is all
  // clipped; without the clipped value the block counts and moves the gains. The block sits in
  // a region of middling red, so it never becomes an extreme.
  auto with_block = [](const cv::Scalar& fill, bool clip_last) {
    cv::Mat img(64, 64, CV_16UC3);
    for (int i = 0; i < 16; ++i)
      img(cv::Rect(16 * (i % 4), 16 * (i / 4), 16, 16)).setTo(cv::Scalar(1000, 2000, 500 + 10 * i));
    img(cv::Rect(16, 16, 8, 8)).setTo(fill);
    if (clip_last) img.at<cv::Vec3w>(23, 23)[1] = 65511;
    cv::Vec3f g;
    EXPECT_EQ(BgrAutoWBAnalyze(img, 65535, g).code, 0);
    return g;
  };
  const cv::Vec3f dropped = with_block(cv::Scalar(65535, 65535, 65535), false);
  const cv::Vec3f clipped = with_block(cv::Scalar(3000, 2000, 560), true);
  const cv::Vec3f counted = with_block(cv::Scalar(3000, 2000, 560), false);
  EXPECT_EQ(clipped, dropped);
  EXPECT_NE(counted, dropped);
}

TEST(BgrAutoWB, RefusesOtherImages) {
  cv::Vec3f gains(7, 7, 7);
  const cv::Mat bad[] = {cv::Mat(32, 32, CV_8UC3), cv::Mat(32, 32, CV_16UC4), cv::Mat()};
  for (const cv::Mat& m : bad) {
    CaptureStderr();
    EXPECT_EQ(BgrAutoWBAnalyze(m, 65535, gains).code, -10);
    cv::Mat out;
    EXPECT_EQ(BgrAutoWBApply(m, out, 65535, gains).code, -10);
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("lumo: input is invalid"), std::string::npos);
    EXPECT_NE(log.find("lumo: invalid input."), std::string::npos);
  }
  cv::UMat u(32, 32, CV_16UC3);
  EXPECT_EQ(BgrAutoWBAnalyze(u, 65535, gains).code, -10);
  EXPECT_EQ(gains, cv::Vec3f(7, 7, 7));
}

TEST(BgrAutoWBApply, DividesPerChannelAndCapsAtTheLimit) {
  cv::Mat img(3, 5, CV_16UC3, cv::Scalar(40000, 1234, 999));
  cv::Mat out;
  ASSERT_EQ(BgrAutoWBApply(img, out, 65535, cv::Vec3f(2.0f, 1.0f, 0.5f)).code, 0);
  ASSERT_EQ(out.type(), CV_16UC3);
  EXPECT_EQ(out.at<cv::Vec3w>(2, 4), cv::Vec3w(65535, 1234, 499));
  // In place, with a lower limit.
  ASSERT_EQ(BgrAutoWBApply(img, img, 1000, cv::Vec3f(2.0f, 1.0f, 0.5f)).code, 0);
  EXPECT_EQ(img.at<cv::Vec3w>(0, 0), cv::Vec3w(1000, 1000, 499));
}

TEST(UseCurve, SixteenBitTables) {
  LUT<unsigned short> inv;
  MakeInvGammaCurveSRGB(255, inv);
  ASSERT_EQ(inv.size, 256);
  EXPECT_EQ(inv.data[0], 0);
  EXPECT_EQ(inv.data[255], 65535);
  LUT<unsigned char> gamma;
  MakeGammaCurveSRGB(65535, gamma, false);
  // Linearising and re-encoding gives every level back (within the truncations).
  for (int v = 1; v < 256; ++v) {
    EXPECT_GT(inv.data[v], inv.data[v - 1]);
    EXPECT_NEAR(gamma.data[inv.data[v]], v, 1) << v;
  }
  // Every element, alpha included, in place.
  cv::Mat img(2, 3, CV_16UC4, cv::Scalar(0, 128, 255, 300));
  ASSERT_EQ(UseCurve(img, img, CV_16UC4, inv).code, 0);
  EXPECT_EQ(img.at<cv::Vec4w>(1, 2), cv::Vec4w(0, inv.data[128], 65535, 65535));
  cv::Mat out8;
  ASSERT_EQ(UseCurve(img, out8, CV_8UC4, gamma).code, 0);
  EXPECT_EQ(out8.at<cv::Vec4b>(0, 0), cv::Vec4b(0, gamma.data[inv.data[128]], gamma.data[65535], gamma.data[65535]));

  struct Case {
    cv::Mat in;
    int type;
    bool wide_table;
    const char* log;
  } cases[] = {
      {cv::Mat(2, 2, CV_8UC3), CV_16UC3, true, "lumo: input depth should be 16U"},
      {cv::Mat(2, 2, CV_16UC3), CV_16UC3, false, "lumo: lut type not match with output."},
      {cv::Mat(2, 2, CV_16UC3), CV_8UC3, true, "lumo: lut type not match with output."},
  };
  for (Case& c : cases) {
    cv::Mat out;
    CaptureStderr();
    const aError err = c.wide_table ? UseCurve(c.in, out, c.type, inv) : UseCurve(c.in, out, c.type, gamma);
    EXPECT_EQ(err.code, -10);
    EXPECT_NE(GetCapturedStderr().find(c.log), std::string::npos) << c.log;
  }
}

}  // namespace
}  // namespace isp
}  // namespace lumo
