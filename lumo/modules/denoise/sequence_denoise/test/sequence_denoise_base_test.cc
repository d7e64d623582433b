// The shared steps: the flow grid's size, the weight table, the pixel formats, the I420
// conversions and the chroma pyramid.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "sequence_denoise_test_util.h"

namespace lumo {
namespace {

using denoise_test::CapturedLog;
using denoise_test::Contains;
using denoise_test::CpuProbe;

// The grid is a quarter of the frame until a floor applies: 1920 x 1080 gives 480 x 270. At 160 x
// 120 a quarter would be 40 x 30, but the height is held at 40, and the 53.3 columns that keep 4:3
// become the even 52. At 40 x 120 the width is held at 30 and the height follows to 90.
TEST(SequenceDenoiseBase, SmallSizeFollowsTheFrameWithItsFloors) {
  struct Case {
    int w, h, small_w, small_h;
  };
  const Case cases[] = {
      {1920, 1080, 480, 270}, {3840, 1920, 960, 480}, {160, 120, 52, 40}, {40, 120, 30, 90},
      {64, 48, 52, 40},  // both floors: the height first, then an even width
  };
  for (const Case& c : cases) {
    CpuProbe d;
    ASSERT_EQ(d.init(c.w, c.h, kMediaImageGroup).code, 0);
    EXPECT_EQ(d.small_width(), c.small_w) << c.w << "x" << c.h;
    EXPECT_EQ(d.small_height(), c.small_h) << c.w << "x" << c.h;
    ASSERT_EQ(d.flows().size(), 7u);
    for (const cv::Mat& f : d.flows()) {
      EXPECT_EQ(f.size(), cv::Size(c.small_w, c.small_h));
      EXPECT_EQ(f.type(), CV_32FC2);
    }
  }
}

TEST(SequenceDenoiseBase, InitRefusesAnEmptySize) {
  for (const cv::Size size : {cv::Size(0, 120), cv::Size(160, 0), cv::Size(-2, 10)}) {
    CpuProbe d;
    EXPECT_EQ(d.init(size.width, size.height, kMediaVideo).code, kErrInvalidParam);
  }
}

// The index is 256 plus the luma difference, so 512 entries cover -256 to 255. The weight is full
// up to 6, passes 0.5 at 9 and 0.25 at 12, and has reached zero at 18.
TEST(SequenceDenoiseBase, WeightTableByLumaDifference) {
  CpuProbe d;
  ASSERT_EQ(d.init(160, 120, kMediaVideo).code, 0);
  ASSERT_EQ(d.weights().size(), 512u);
  const struct {
    int diff;
    float weight;
  } cases[] = {{0, 1.0f}, {1, 1.0f}, {6, 1.0f}, {9, 0.5f}, {12, 0.25f}, {18, 0.0f}, {40, 0.0f}, {255, 0.0f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(d.weights()[256 + c.diff], c.weight) << c.diff;
    EXPECT_FLOAT_EQ(d.weights()[256 - c.diff], c.weight) << -c.diff;
  }
  // The condition inside first holds at k = 257, so this walks outward over the positive
  // differences; the mirrored samples above stand for the negative ones.
  for (int k = 1; k < 512; ++k) {
    const int a = std::abs(k - 256), b = std::abs(k - 1 - 256);
    if (a > b) {
      EXPECT_LE(d.weights()[k], d.weights()[k - 1]) << k;  // never rises with the distance
    }
  }
  // With the zero at 18 checked above, this pins the cut-off between 17 and 18.
  EXPECT_GT(d.weights()[256 + 17], 0.0f);
}

TEST(SequenceDenoiseBase, PixelFormats) {
  CpuProbe d;
  EXPECT_EQ(d.pixel_format(), BGR24);
  // BGR24 comes last because the refusals below expect it to be the format still in force.
  for (ePixelFormat f : {BGRA32, YUV420, BGR24}) {
    EXPECT_EQ(d.setPixelFormat(f).code, 0);
    EXPECT_EQ(d.pixel_format(), f);
  }
  for (ePixelFormat f : {RGB24, RGBA32, NV12, GRAY}) {
    aError err;
    const std::string log = CapturedLog([&] { err = d.setPixelFormat(f); });
    EXPECT_EQ(err.code, kErrInvalidParam);
    EXPECT_EQ(err.message, "unsupport pixel format");
    EXPECT_TRUE(Contains(log, "lumo: unsupport pixexl format:" + PixelFormat2Str(f))) << log;
    EXPECT_EQ(d.pixel_format(), BGR24);
  }
}

TEST(SequenceDenoiseBase, ConversionsToI420AndBack) {
  const int w = 96, h = 64;
  cv::Mat bgr(h, w, CV_8UC3);
  cv::RNG(11).fill(bgr, cv::RNG::UNIFORM, 30, 220);
  cv::GaussianBlur(bgr, bgr, cv::Size(5, 5), 2.0);
  for (ePixelFormat f : {BGR24, BGRA32}) {
    CpuProbe d;
    ASSERT_EQ(d.setPixelFormat(f).code, 0);
    ASSERT_EQ(d.init(w, h, kMediaVideo).code, 0);
    cv::Mat in = bgr;
    if (f == BGRA32) cv::cvtColor(bgr, in, cv::COLOR_BGR2BGRA);
    cv::Mat yuv, small, out;
    d.convertToYuvImage(in, yuv, small);
    EXPECT_EQ(yuv.size(), cv::Size(w, h * 3 / 2));
    EXPECT_EQ(small.size(), cv::Size(d.small_width(), d.small_height()));
    cv::Mat expected_small;
    // Luma is the first h rows of the I420 image, and the small image is the area-averaged
    // reduction of those rows alone.
    cv::resize(yuv.rowRange(0, h), expected_small, small.size(), 0, 0, cv::INTER_AREA);
    EXPECT_TRUE(denoise_test::SameBytes(small, expected_small));
    // Handing back the image's own luma as the denoised plane changes nothing, so the result must
    // equal a plain conversion of yuv.
    d.covertFromYuvImage(yuv, yuv.rowRange(0, h), out);
    EXPECT_EQ(out.type(), in.type());
    cv::Mat expected;
    cv::cvtColor(yuv, expected, f == BGR24 ? cv::COLOR_YUV2BGR_I420 : cv::COLOR_YUV2BGRA_I420);
    EXPECT_TRUE(denoise_test::SameBytes(out, expected));
  }
}

TEST(SequenceDenoiseBase, OutputTakesTheDenoisedLumaAndTheReferenceChroma) {
  CpuProbe d;
  ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
  ASSERT_EQ(d.init(32, 40, kMediaVideo).code, 0);
  const cv::Mat yuv = denoise_test::UniformYuv(32, 40, 50, 60, 70);
  const cv::Mat denoised(40, 32, CV_8UC1, cv::Scalar(99));
  cv::Mat out;
  // The luma goes from 50 to 99 while the chroma stays 60 and 70. The new luma has to go into a
  // copy, since a caller may still need the reference frame.
  d.covertFromYuvImage(yuv, denoised, out);
  EXPECT_TRUE(denoise_test::SameBytes(out, denoise_test::UniformYuv(32, 40, 99, 60, 70)));
  EXPECT_TRUE(denoise_test::SameBytes(yuv, denoise_test::UniformYuv(32, 40, 50, 60, 70)));  // untouched
}

TEST(SequenceDenoiseBase, ChromaPyramid) {
  cv::Mat uniform(45, 61, CV_8UC1, cv::Scalar(77));
  cv::Mat img = uniform.clone();
  DenoiseChroma(img, 5, 6.0f);
  EXPECT_TRUE(denoise_test::SameBytes(img, uniform));

  cv::Mat noisy(48, 64, CV_8UC1);
  cv::RNG(3).fill(noisy, cv::RNG::UNIFORM, 0, 256);
  std::vector<cv::Mat> pyr;
  BuildLaplacianPyr(noisy, 5, pyr);
  ASSERT_EQ(pyr.size(), 5u);
  // Five levels mean four halvings: 64 x 48 ends at 4 x 3.
  EXPECT_EQ(pyr[4].size(), cv::Size(4, 3));
  cv::Mat rebuilt;
  RebuildByLaplacian(pyr, rebuilt);
  EXPECT_EQ(rebuilt.type(), CV_8UC1);
  EXPECT_LE(cv::norm(rebuilt, noisy, cv::NORM_INF), 1.0);  // the levels sum back to the image
  cv::Mat smoothed = noisy.clone();
  DenoiseChroma(smoothed, 5, 6.0f);
  cv::Scalar m0, s0, m1, s1;
  cv::meanStdDev(noisy, m0, s0);
  cv::meanStdDev(smoothed, m1, s1);
  // Uniform noise has to lose at least 30 percent of its spread, while the mean may drift by less
  // than about three levels.
  EXPECT_LT(s1[0], s0[0] * 0.7);
  EXPECT_NEAR(m1[0], m0[0], 3.0);
}

TEST(SequenceDenoiseBase, FlowsFollowAGlobalShiftInFullResolutionPixels) {
  const int w = 192, h = 160;
  CpuProbe d;
  ASSERT_EQ(d.init(w, h, kMediaVideo).code, 0);
  cv::Mat ref, moved, flow(d.small_height(), d.small_width(), CV_32FC2);
  cv::resize(denoise_test::TexturedLuma(w, h, 0, 0, 5), ref, flow.size(), 0, 0, cv::INTER_AREA);
  cv::resize(denoise_test::TexturedLuma(w, h, 8, -4, 5), moved, flow.size(), 0, 0, cv::INTER_AREA);
  // The shift of 8 pixels is 2 cells on the 48 x 40 grid, yet the flow is expected as 8: vectors
  // are in frame pixels although the grid is four times coarser.
  d.opticalFlowSingle(ref, moved, flow);
  // Eight cells are cut from every side, leaving 32 x 24, because content near the border may have
  // no match in the other frame.
  const cv::Scalar mean = cv::mean(flow(cv::Rect(8, 8, flow.cols - 16, flow.rows - 16)));
  // Content at x + 8 in the reference sits at x in the moved frame.
  EXPECT_NEAR(mean[0], -8.0, 1.5);
  EXPECT_NEAR(mean[1], 4.0, 1.5);
}

}  // namespace
}  // namespace lumo
