// The Metal corrector on the CPU Metal device: the one-frame lag, the end of the stream, the
// pixel-buffer checks, and its pictures beside a CPU evaluation of the kernel.
#include "underwater_v1/underwater_correction_metal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "isp/curve.h"
#include "metal/test/metal_test_util.h"
#include "platform/metal/cpu_device.h"
#include "uw1_test_util.h"

namespace lumo {
namespace {

using uw1_test::CapturedLog;
using uw1_test::Contains;
using uw1_test::UnderwaterBgra;

constexpr int kW = 160, kH = 96;

// The kernel's steps on the CPU, from the parameters and mask the analysis left.
cv::Mat Reference(const cv::Mat& bgra, const UnderwaterCorrectionSimd& uw) {
  LUT<unsigned short> inv;
  LUT<unsigned char> gamma;
  // Two tables in opposite directions: inv turns an 8-bit sRGB level into 16-bit linear light, and
  // gamma is indexed by a 16-bit linear value to get back to 8 bits.
  isp::MakeInvGammaCurveSRGB(255, inv);
  isp::MakeGammaCurveSRGB(65535, gamma, false);
  const CorrectionParam& p = uw.param();
  cv::Mat mask;
  // The mask is at the analysis size, so it is stretched to the frame before it is read per pixel.
  cv::resize(uw.blending_mask(), mask, bgra.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat out(bgra.size(), CV_8UC4);
  for (int y = 0; y < bgra.rows; ++y)
    for (int x = 0; x < bgra.cols; ++x) {
      const cv::Vec4b v = bgra.at<cv::Vec4b>(y, x);
      double c[3] = {double(inv.data[v[0]]), double(inv.data[v[1]]), double(inv.data[v[2]])};
      const double G = c[1];
      // G is a copy taken before any change, so each channel is raised from the same green. With
      // diff[0] 0.2289, green 20000 and red 5000, red gains 0.2289 * (1 - 5000/65535) * 20000,
      // about 4228. In the other branch a negative diff[2] raises green because it is subtracted.
      // NaN in diff[0] makes both tests false, and the pixel passes uncompensated.
      if (p.diff[0] > 1e-6 && p.diff[2] >= 1e-6) {
        c[2] += p.diff[0] * (1 - c[2] / 65535) * G;
        c[0] += p.diff[2] * (1 - c[0] / 65535) * G;
      } else if (p.diff[0] > 1e-6) {
        c[2] += p.diff[1] * (1 - c[2] / 65535) * G;
        c[1] -= p.diff[2] * (1 - c[1] / 65535) * G;
      }
      const double m = mask.at<float>(y, x);
      cv::Vec4b r;
      for (int k = 0; k < 3; ++k) {
        // Rounding comes before the division, and the quotient is then truncated to an index. The
        // clamp keeps that index within 0..65535.
        const double q = std::clamp(std::rint(c[k]) / p.wb_ratio[k], 0.0, 65535.0);
        const double g = gamma.data[static_cast<int>(q)];
        const double f = std::clamp((g - p.min[k]) * p.scale[k] + p.real_min, 0.0, double(p.max_max));
        // Mask 1 gives the stretched value, mask 0 the plain gamma value, and anything between
        // mixes the two.
        r[k] = cv::saturate_cast<uchar>(std::rint(m * f + (1 - m) * g));
      }
      r[3] = v[3];
      out.at<cv::Vec4b>(y, x) = r;
    }
  return out;
}

class MetalTest : public effects_test::MetalPixelBufferTest {
 protected:
  // Uses EXPECT because a fatal ASSERT needs a function returning void.
  std::unique_ptr<UnderwaterCorrectionMetal> Open(int w = kW, int h = kH) {
    auto uw = std::make_unique<UnderwaterCorrectionMetal>();
    EXPECT_EQ(uw->Init(w, h).code, 0);
    return uw;
  }
};

TEST_F(MetalTest, ImageMatchesTheKernelOnTheCpuAndKeepsAlpha) {
  auto uw = Open();
  cv::Mat frame = UnderwaterBgra(kW, kH, 21);
  // Marks one pixel per row along the diagonal, so a shifted or constant alpha plane would be
  // noticed.
  for (int y = 0; y < kH; ++y) frame.at<cv::Vec4b>(y, y % kW)[3] = 77;
  cv::Mat out(kH, kW, CV_8UC4);
  ASSERT_EQ(uw->ProcessImage(frame, out).code, 0);
  // Must follow ProcessImage, since it reads the param and mask which that call left in uw.
  const cv::Mat ref = Reference(frame, *uw);
  EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1);
  std::vector<cv::Mat> a, b;
  cv::split(out, a);
  cv::split(frame, b);
  EXPECT_EQ(cv::norm(a[3], b[3], cv::NORM_INF), 0);  // alpha as read
  // The input cast is compared without abs, so the frame has to be bluer than it is red for this
  // to pass.
  EXPECT_LT(std::abs(uw1_test::Cast(out)), uw1_test::Cast(frame));
  EXPECT_EQ(uw->analysis_width(), 960);
}

TEST_F(MetalTest, VideoRunsOneFrameBehind) {
  auto uw = Open();
  const cv::Mat f1 = UnderwaterBgra(kW, kH, 1), f2 = UnderwaterBgra(kW, kH, 2);
  cv::Mat out(kH, kW, CV_8UC4, cv::Scalar::all(3));
  ASSERT_EQ(uw->ProcessVideoFrame(f1, out).code, -20);
  EXPECT_EQ(cv::countNonZero(out.reshape(1) != 3), 0);  // nothing written yet
  // The next call on uw returns f1 but leaves the analysis of f2 behind. A second corrector that
  // has seen only f1 supplies the parameters for ref1.
  auto twin = Open();
  cv::Mat twin_out(kH, kW, CV_8UC4);
  ASSERT_EQ(twin->ProcessVideoFrame(f1, twin_out).code, -20);  // the same analysis of f1
  const cv::Mat ref1 = Reference(f1, *twin);
  ASSERT_EQ(uw->ProcessVideoFrame(f2, out).code, 0);
  EXPECT_LE(cv::norm(out, ref1, cv::NORM_INF), 1);
  // Taken before the flush, while uw still holds the parameters of f2.
  const cv::Mat ref2 = Reference(f2, *uw);
  ASSERT_EQ(uw->ProcessVideoFrame(cv::Mat(), out).code, 0);  // the last frame
  EXPECT_LE(cv::norm(out, ref2, cv::NORM_INF), 1);
  // After the flush even a valid frame gets the end-of-stream code.
  EXPECT_EQ(uw->ProcessVideoFrame(f1, out).code, -21);
  cv::Mat none;
  auto other = Open();
  // An empty output is refused with -10 on the very first call, where a good one would give -20.
  aError err = other->ProcessVideoFrame(f1, none);
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "output frame is empty");
}

TEST_F(MetalTest, PortraitFramesAreAnalysedUpright) {
  auto uw = Open(96, 160);
  // The analysis size does not keep the frame's aspect: 96x160 scaled to a height of 960 would be
  // 576 wide, not 540.
  EXPECT_EQ(uw->analysis_width(), 540);
  EXPECT_EQ(uw->analysis_height(), 960);
  cv::Mat out(160, 96, CV_8UC4);
  EXPECT_EQ(uw->ProcessImage(UnderwaterBgra(96, 160, 4), out).code, 0);
  EXPECT_EQ(uw->blending_mask().size(), cv::Size(540, 960));
}

TEST_F(MetalTest, PixelBufferChecks) {
  auto uw = Open();
  CVPixelBufferRef in = Buffer(kW, kH), out = Buffer(kW, kH), wrong = Buffer(kW + 2, kH);
  // One row per call of CheckParam. A null buffer is an error only when required is true, while a
  // wrong size is refused even when it is false. An empty message means code 0 is expected.
  struct Case {
    CVPixelBufferRef in, out;
    bool required;
    ePixelFormat format;
    const char* message;
    const char* log;
  } cases[] = {
      {in, out, true, BGR24, "metal just support BGRA", "lumo: metal just support BGRA"},
      {wrong, out, false, BGRA32, "input pixbuf size change", "lumo: input pixbuf change size"},
      {nullptr, out, true, BGRA32, "input pixbuf empty", "lumo: input pixbuf empty:"},
      {in, wrong, false, BGRA32, "output pixbuf size change", "lumo: output pixbuf change size"},
      {in, nullptr, true, BGRA32, "output pixbuf empty", "lumo: output pixbuf empty:"},
      {in, nullptr, false, BGRA32, "", ""},
      {nullptr, nullptr, false, BGRA32, "", ""},
  };
  for (const Case& c : cases) {
    uw->set_pixel_format(c.format);
    aError err;
    const std::string log = CapturedLog([&] { err = uw->CheckParam(c.in, c.out, c.required); });
    EXPECT_EQ(err.code, *c.message ? -10 : 0) << c.message;
    EXPECT_EQ(err.message, c.message);
    // Rows with an empty log text make no claim about what is logged.
    if (*c.log) {
      EXPECT_TRUE(Contains(log, c.log)) << log;
    }
  }
}

TEST_F(MetalTest, PixelBufferVideo) {
  auto uw = Open();
  const cv::Mat f1 = UnderwaterBgra(kW, kH, 8), f2 = UnderwaterBgra(kW, kH, 9);
  CVPixelBufferRef in = Buffer(kW, kH), out = Buffer(kW, kH), out2 = Buffer(kW, kH);
  Fill(in, f1);
  std::string log = CapturedLog([&] { EXPECT_EQ(uw->ProcessVideoFrame(in, out).code, -20); });
  EXPECT_TRUE(Contains(log, "new out pixbuff"));
  // Read from uw itself before f2 goes in, so no twin is needed here.
  const cv::Mat ref1 = Reference(f1, *uw);
  // The same input buffer is overwritten while frame 1 is still pending. The match with ref1 below
  // therefore needs the picture of f1 to have been kept by the first call.
  Fill(in, f2);
  log = CapturedLog([&] { EXPECT_EQ(uw->ProcessVideoFrame(in, out).code, 0); });
  // The message appears on the first call only, so the second one must reuse what was made then.
  EXPECT_FALSE(Contains(log, "new out pixbuff"));
  EXPECT_LE(cv::norm(Read(out), ref1, cv::NORM_INF), 1);
  const cv::Mat ref2 = Reference(f2, *uw);
  // The flush goes to a different buffer from the one used before, which shows that the output is
  // the one passed with the call.
  ASSERT_EQ(uw->ProcessVideoFrame(nullptr, out2).code, 0);
  EXPECT_LE(cv::norm(Read(out2), ref2, cv::NORM_INF), 1);
  EXPECT_EQ(uw->ProcessVideoFrame(in, out).code, -21);
}

}  // namespace
}  // namespace lumo
