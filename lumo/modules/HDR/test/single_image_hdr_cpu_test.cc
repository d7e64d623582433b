// The CPU back end: sizes, empty input, and the colour rules of both versions on every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "HDR/single_image_hdr_cpu.h"
#include "single_image_hdr_test_util.h"

namespace lumo {
namespace {

using sihdr_test::MakeBgrFrame;
using sihdr_test::MaxAbsDiff;
using sihdr_test::ToFormat;

TEST(SingleImageHdrCpuTest, InitSizes) {
  struct Case {
    int w, h, code, ww, wh;
  };
  const Case cases[] = {{0, 1080, -10, 0, 0}, {1920, 0, -10, 0, 0},   {-4, 10, -10, 0, 0},
                        {1000, 999, 0, 480, 480}, {1920, 1080, 0, 480, 270}, {100, 50, 0, 480, 240}};
  for (const Case& c : cases) {
    singleImageHdrCpu cpu(singleImageHdr::V2);
    const aError err = cpu.init(c.w, c.h);
    EXPECT_EQ(err.code, c.code) << c.w << "x" << c.h;
    if (c.code != 0) continue;
    EXPECT_EQ(cpu.frameWidth(), c.w);
    EXPECT_EQ(cpu.frameHeight(), c.h);
    EXPECT_EQ(cpu.workWidth(), c.ww);
    EXPECT_EQ(cpu.workHeight(), c.wh);
    EXPECT_EQ(cpu.v2Curve()[0], 20);  // V2 builds its maps
  }
}

TEST(SingleImageHdrCpuTest, EmptyInputEndsTheStream) {
  for (singleImageHdr::AlgVer v : {singleImageHdr::V1, singleImageHdr::V2}) {
    singleImageHdrCpu cpu(v);
    ASSERT_EQ(cpu.init(64, 48).code, 0);
    cv::Mat out;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const aError err = cpu.hdrVideoFrame(cv::Mat(), out);
    const std::string log =
        ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.code, -21);
    EXPECT_EQ(err.message, "");
    EXPECT_EQ(log.find("input empty") != std::string::npos, v == singleImageHdr::V2);
  }
}

// The version-1 output, from the base's I1 and luminance, by the rule out = (F + 1) c / (G + 1).
cv::Mat V1Reference(const singleImageHdrCpu& cpu, const cv::Mat& colour, float strength) {
  cv::Mat G, F;
  cv::resize(cpu.images()[0], G, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(cpu.fused(), F, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat out = colour.clone();
  for (int y = 0; y < colour.rows; ++y) {
    for (int x = 0; x < colour.cols; ++x) {
      const cv::Vec4b c = colour.at<cv::Vec4b>(y, x);
      cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
      for (int k = 0; k < 3; ++k) {
        const float r = c[k] / (G.at<uchar>(y, x) + 1.0f);
        const float v = std::trunc(std::clamp((F.at<float>(y, x) + 1.0f) * r, 0.0f, 255.0f));
        o[k] = static_cast<uchar>(strength * v + (1.0f - strength) * c[k]);
      }
    }
  }
  return out;
}

TEST(SingleImageHdrCpuTest, V1RatioTransferOnEveryFormat) {
  const cv::Mat bgr = MakeBgrFrame(160, 90, 4);
  cv::Mat colour;
  cv::cvtColor(bgr, colour, cv::COLOR_BGR2BGRA);
  for (ePixelFormat format : {BGR24, BGRA32, YUV420}) {
    for (float strength : {1.0f, 0.0f, 0.5f}) {
      singleImageHdrCpu cpu(singleImageHdr::V1);
      ASSERT_EQ(cpu.setPixelFormat(format).code, 0);
      cpu.setStrength(strength);
      ASSERT_EQ(cpu.init(160, 90).code, 0);
      const cv::Mat in = ToFormat(bgr, format);
      cv::Mat out;
      ASSERT_EQ(cpu.hdrImage(in, out).code, 0);
      cv::Mat expected = V1Reference(cpu, cpu.colourFrame(), strength);
      if (format == BGR24) cv::cvtColor(expected, expected, cv::COLOR_BGRA2BGR);
      if (format == YUV420) cv::cvtColor(expected, expected, cv::COLOR_BGRA2YUV_I420);
      ASSERT_EQ(out.size(), in.size()) << format;
      ASSERT_EQ(out.type(), in.type()) << format;
      EXPECT_EQ(MaxAbsDiff(out, expected), 0) << format << " strength " << strength;
      if (strength == 0.0f && format != YUV420) {
        EXPECT_EQ(MaxAbsDiff(out, in), 0);
      }
      if (format == BGRA32) {
        cv::Mat a0, a1;
        cv::extractChannel(in, a0, 3);
        cv::extractChannel(out, a1, 3);
        EXPECT_EQ(MaxAbsDiff(a0, a1), 0);  // alpha kept
      }
    }
  }
  // Dark frames are brightened.
  singleImageHdrCpu cpu(singleImageHdr::V1);
  ASSERT_EQ(cpu.init(160, 90).code, 0);
  cv::Mat dark = bgr / 4, out;
  ASSERT_EQ(cpu.hdrImage(dark, out).code, 0);
  EXPECT_GT(cv::mean(out)[1], cv::mean(dark)[1] + 5);
}

TEST(SingleImageHdrCpuTest, V2ColourRules) {
  singleImageHdrCpu cpu(singleImageHdr::V2);
  ASSERT_EQ(cpu.init(64, 64).code, 0);
  struct Case {
    const char* what;
    cv::Vec4b colour;
    uchar G;
    float F;
    cv::Vec3b expected;
  };
  const Case cases[] = {
      {"grey takes the full gain", {100, 100, 100, 9}, 100, 150.0f, {150, 150, 150}},
      {"pure red is not brightened", {0, 0, 255, 9}, 76, 150.0f, {0, 0, 255}},
      {"white fused value, gain 1", {200, 210, 220, 9}, 255, 255.0f, {200, 210, 220}},
      // w = 241 / 251, pulled towards 1 by d = (15 / 25)^2.
      {"highlight roll-off", {200, 100, 50, 9}, 250, 240.0f, {197, 99, 49}},
      {"darkening below the roll-off", {50, 60, 70, 9}, 100, 80.0f, {40, 48, 56}},
      // w = 1 + S(100, 183) * (201 / 101 - 1) = 1.3437; the 255 cap keeps the hue.
      {"overflow keeps the hue", {100, 200, 250, 9}, 100, 200.0f, {102, 204, 255}},
  };
  for (const Case& c : cases) {
    cv::Mat colour(4, 4, CV_8UC4, cv::Scalar(c.colour[0], c.colour[1], c.colour[2], c.colour[3]));
    cv::Mat I1(8, 8, CV_8UC1, cv::Scalar(c.G)), F(8, 8, CV_32FC1, cv::Scalar(c.F));
    cv::Mat out(colour.size(), colour.type());
    cpu.CalcHdrImage(colour, I1, F, out);
    const cv::Vec4b o = out.at<cv::Vec4b>(1, 2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(o[k], c.expected[k]) << c.what << " channel " << k;
    EXPECT_EQ(o[3], 9) << c.what;  // alpha kept
    if (c.colour[0] == c.colour[1] && c.colour[1] == c.colour[2]) {
      EXPECT_TRUE(o[0] == o[1] && o[1] == o[2]) << c.what;
    }
  }
}

TEST(SingleImageHdrCpuTest, V2ShadowClamp) {
  struct Case {
    uchar f;
    float F, expected;
  };
  // upper = trunc((1 + (f / 64)^2) f); F = max(f, min(upper, trunc(F))).
  const Case cases[] = {{0, 50.0f, 0.0f},   {32, 100.0f, 40.0f}, {32, 10.0f, 32.0f},
                        {32, 35.7f, 35.0f}, {63, 200.0f, 124.0f}, {64, 200.0f, 200.0f}};
  for (const Case& c : cases) {
    cv::Mat I1(1, 1, CV_8UC1, cv::Scalar(c.f)), F(1, 1, CV_32FC1, cv::Scalar(c.F));
    singleImageHdrCpu::shadowClamp(I1, F);
    EXPECT_FLOAT_EQ(F.at<float>(0), c.expected) << int(c.f) << " " << c.F;
  }
}

TEST(SingleImageHdrCpuTest, V2FramesOnEveryFormat) {
  cv::Mat bgr = MakeBgrFrame(200, 120, 5);
  bgr(cv::Rect(0, 100, 200, 20)).setTo(cv::Scalar(90, 90, 90));  // a grey band
  cv::Mat results[3];
  int idx = 0;
  for (ePixelFormat format : {BGR24, BGRA32, YUV420}) {
    singleImageHdrCpu cpu(singleImageHdr::V2);
    ASSERT_EQ(cpu.setPixelFormat(format).code, 0);
    ASSERT_EQ(cpu.init(200, 120).code, 0);
    const cv::Mat in = ToFormat(bgr, format);
    cv::Mat out;
    ASSERT_EQ(cpu.hdrImage(in, out).code, 0);
    ASSERT_EQ(out.size(), in.size());
    ASSERT_EQ(out.type(), in.type());
    if (format == BGRA32) {
      cv::Mat a0, a1;
      cv::extractChannel(in, a0, 3);
      cv::extractChannel(out, a1, 3);
      EXPECT_EQ(MaxAbsDiff(a0, a1), 0);
      cv::cvtColor(out, out, cv::COLOR_BGRA2BGR);
    }
    if (format == YUV420) cv::cvtColor(out, out, cv::COLOR_YUV2BGR_I420);
    results[idx++] = out;
  }
  // BGR24 and BGRA32 agree, up to the blend's order of summation (a level at most).
  EXPECT_LE(MaxAbsDiff(results[0], results[1]), 1);
  EXPECT_LT(sihdr_test::MeanAbsDiff(results[0], results[2]), 4.0);  // chroma subsampling
  const cv::Mat band = results[0](cv::Rect(10, 104, 180, 12));
  for (int y = 0; y < band.rows; ++y)
    for (int x = 0; x < band.cols; ++x) {
      const cv::Vec3b p = band.at<cv::Vec3b>(y, x);
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;  // grey keeps its hue
    }
}

}  // namespace
}  // namespace lumo
