/*
 * Holds the guided filter to references that can be computed another way: OpenCV's ximgproc
 * filter, the filter's own float or single-channel result, and a plain resize for the case where
 * the radius is zero. The random images come from Noisy, whose fixed seeds make a run repeatable
 * and give guide and source different content. Refusals are checked by return code and by the text
 * written to stderr, so both are part of the contract under test.
 */
#include "isp/fast_guided_filter.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

namespace lumo {
namespace isp {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The uniform fill excludes hi, and the blur is a weighted mean, so the values stay within lo to
// hi. Equal arguments give the same image again, which is why callers pass a different seed for
// each image.
cv::Mat Noisy(int rows, int cols, int type, double lo, double hi, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG(seed).fill(m, cv::RNG::UNIFORM, lo, hi);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.5);  // some structure for the filter to keep
  return m;
}

TEST(GuidedFilter, MatchesOpenCvAtFullResolution) {
  const cv::Mat guide = Noisy(90, 120, CV_32FC1, 0, 1, 1);
  const cv::Mat src = Noisy(90, 120, CV_32FC1, 0, 1, 2);
  for (int radius : {1, 4, 8}) {
    for (double eps : {1e-4, 1e-2}) {
      // OpenCV mirrors the border with the edge pixel repeated, this filter without it
      // (reflect-101): the two boxes of the filter reach 2r pixels, so compare inside those.
      const int m = 2 * radius + 1;
      // At radius 8 the margin is 17, which leaves 86 x 56 of the 120 x 90 pixels, so the largest
      // radius still has an interior to compare.
      const cv::Rect inside(m, m, guide.cols - 2 * m, guide.rows - 2 * m);
      cv::Mat ours, theirs;
      ASSERT_EQ(GuidedFilter(guide, src, ours, radius, eps, 1, 65535).code, 0);
      cv::ximgproc::guidedFilter(guide, src, theirs, radius, eps);
      EXPECT_LE(cv::norm(ours(inside), theirs(inside), cv::NORM_INF), 1e-3) << radius << " " << eps;
      // The whole frame includes the border, where the two padding rules differ, so the bound is a
      // hundred times looser than inside.
      EXPECT_LE(cv::norm(ours, theirs, cv::NORM_INF), 0.1) << radius << " " << eps;
      // Self-guided, too.
      ASSERT_EQ(GuidedFilter(src, src, ours, radius, eps, 1, 65535).code, 0);
      cv::ximgproc::guidedFilter(src, src, theirs, radius, eps);
      EXPECT_LE(cv::norm(ours(inside), theirs(inside), cv::NORM_INF), 1e-3) << "self " << radius;
    }
  }
}

TEST(GuidedFilter, IntegerDepthsFollowTheFloatFilter) {
  // 8-bit and 16-bit images are the float filter on the 0 ... 255 scale, rounded back.
  const cv::Mat f = Noisy(60, 80, CV_32FC1, 0, 1, 3);
  cv::Mat ref;
  ASSERT_EQ(GuidedFilter(f, f, ref, 3, 1e-3, 1, 0).code, 0);
  cv::Mat u16, out16;
  f.convertTo(u16, CV_16U, 4095);
  ASSERT_EQ(GuidedFilter(u16, u16, out16, 3, 1e-3, 1, 4095).code, 0);
  cv::Mat back;
  out16.convertTo(back, CV_32F, 1.0 / 4095);
  // Three code values of slack cover the rounding of the input to 16 bits and of the result back
  // to integers.
  EXPECT_LE(cv::norm(back, ref, cv::NORM_INF), 3.0 / 4095);
  cv::Mat u8, out8, out8_ignores_max;
  f.convertTo(u8, CV_8U, 255);
  ASSERT_EQ(GuidedFilter(u8, u8, out8, 3, 1e-3, 1, 4095).code, 0);
  // Passing 7 instead of 4095 as the maximum must not change a single pixel: for 8-bit input the
  // scale does not come from that argument.
  ASSERT_EQ(GuidedFilter(u8, u8, out8_ignores_max, 3, 1e-3, 1, 7).code, 0);
  EXPECT_EQ(cv::norm(out8, out8_ignores_max, cv::NORM_INF), 0);
  out8.convertTo(back, CV_32F, 1.0 / 255);
  EXPECT_LE(cv::norm(back, ref, cv::NORM_INF), 3.0 / 255);
}

TEST(GuidedFilter, ThreeChannelsFilterChannelByChannel) {
  const cv::Mat guide = Noisy(40, 50, CV_32FC3, 0, 1, 4);
  const cv::Mat src = Noisy(40, 50, CV_32FC3, 0, 1, 5);
  cv::Mat out;
  ASSERT_EQ(GuidedFilter(guide, src, out, 2, 1e-3, 2, 0).code, 0);
  std::vector<cv::Mat> g, s, o;
  cv::split(guide, g);
  cv::split(src, s);
  cv::split(out, o);
  for (int c = 0; c < 3; ++c) {
    cv::Mat one;
    ASSERT_EQ(GuidedFilter(g[c], s[c], one, 2, 1e-3, 2, 0).code, 0);
    // The comparison is exact, so a three-channel path that mixes channels or orders its float
    // operations differently from the single-channel one fails here.
    EXPECT_EQ(cv::norm(one, o[c], cv::NORM_INF), 0) << c;
  }
}

TEST(GuidedFilter, TinyRadiusGivesTheSubsampledSourceBack) {
  // radius 0 at s = 2: a 1 x 1 box, var 0, a = 0, b = the subsampled source.
  const cv::Mat src = Noisy(40, 60, CV_32FC1, 0, 1, 6);
  const cv::Mat guide = Noisy(40, 60, CV_32FC1, 0, 1, 7);
  cv::Mat out;
  ASSERT_EQ(GuidedFilter(guide, src, out, 0, 1e-2, 2, 0).code, 0);
  cv::Mat small, up;
  // Nearest-neighbour halving picks source pixels 0, 2, 4 and so on without averaging; the linear
  // resize after it must then reproduce the filter's upsampling.
  cv::resize(src, small, cv::Size(30, 20), 0, 0, cv::INTER_NEAREST);
  cv::resize(small, up, src.size(), 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(cv::norm(out, up, cv::NORM_INF), 1e-5);
}

TEST(GuidedFilter, OutputMayBeTheSourceAndThreadsDoNotMatter) {
  const cv::Mat guide = Noisy(64, 96, CV_16UC1, 0, 65535, 8);
  const cv::Mat src0 = Noisy(64, 96, CV_16UC1, 0, 65535, 9);
  cv::Mat expected;
  ASSERT_EQ(GuidedFilter(guide, src0, expected, 30, 1e-3, 2, 65535).code, 0);
  for (int threads : {1, 4}) {
    // The limit lasts as long as this object, so each round drops its own before the next one sets
    // another.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    // The filter writes over its source here, so each thread count needs a fresh copy.
    cv::Mat src = src0.clone();
    ASSERT_EQ(GuidedFilter(guide, src, src, 30, 1e-3, 2, 65535).code, 0);
    EXPECT_EQ(cv::norm(src, expected, cv::NORM_INF), 0) << threads;
  }
}

TEST(GuidedFilter, RefusedArguments) {
  const cv::Mat g8(10, 10, CV_8UC1, cv::Scalar(1)), g16(10, 10, CV_16UC1, cv::Scalar(1));
  const cv::Mat g3(10, 10, CV_8UC3, cv::Scalar::all(1)), s2(10, 10, CV_8UC2, cv::Scalar::all(1));
  const cv::Mat d64(10, 10, CV_64FC1, cv::Scalar(1)), small(8, 10, CV_8UC1, cv::Scalar(1));
  struct Case {
    const char* name;
    cv::Mat guide, src;
    int s;
    int code;
    const char* log;
  };
  // Where both images have the same type, clone() gives the source its own buffer. Passing one Mat
  // as both is a different case: the last test expects that to work even with four channels.
  const Case cases[] = {
      {"depth", g8, g16, 1, -10, "lumo: INPUT AND GUIDE DEPTH NOT MATCH!!"},
      {"size", g8, small, 1, -10, "lumo: INPUT AND GUIDE SIZE NOT MATCH!!"},
      {"double", d64, d64.clone(), 1, -3, "lumo: type not supported"},
      {"3-channel guide", g3, g8, 1, -2, "lumo: not implemented yet"},
      {"2 channels", s2.clone(), s2, 1, -3, "lumo: only supports 1 ot 3 channel image. "},
      {"subsampling 0", g8, g8.clone(), 0, -10, "subsampling"},
      {"subsampling above the size", g8, g8.clone(), 11, -10, "subsampling"},
  };
  for (const Case& c : cases) {
    cv::Mat out(3, 3, CV_8UC1, cv::Scalar(9));
    // GoogleTest allows one stderr capture at a time, so it must be collected before the next
    // round starts another.
    CaptureStderr();
    const aError err = GuidedFilter(c.guide, c.src, out, 2, 0.01, c.s, 255);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, c.code) << c.name;
    EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << log;
  }
  cv::UMat u(10, 10, CV_8UC1);
  cv::Mat out;
  CaptureStderr();
  EXPECT_EQ(GuidedFilter(u, g8, out, 2, 0.01, 1, 255).code, -2);
  EXPECT_NE(GetCapturedStderr().find("lumo: not implemtented. "), std::string::npos);
}

TEST(GuidedFilter, SelfGuidedFourChannelsStayFinite) {
  // A flat image has variance 0, so a = 0 / (0 + 0.001) = 0 and b is the mean 0.5, which gives the
  // input back. The eps in the divisor is what keeps this from being 0 / 0.
  const cv::Mat flat(20, 20, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 0.5));
  cv::Mat out;
  ASSERT_EQ(GuidedFilter(flat, flat, out, 2, 1e-3, 1, 0).code, 0);
  EXPECT_TRUE(cv::checkRange(out));
  EXPECT_LE(cv::norm(out, flat, cv::NORM_INF), 1e-5);
}

}  // namespace
}  // namespace isp
}  // namespace lumo
