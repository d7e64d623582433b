// The CPU back end: the window choreography traced by frame content, short streams, frames of
// another size, the weighted mean (truncated), warps past the edge and image groups. The
// program also runs under ThreadSanitizer (flow tasks and the four workers).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "sequence_denoise_test_util.h"

namespace lumo {
namespace {

using denoise_test::CapturedLog;
using denoise_test::Contains;
using denoise_test::CpuProbe;
using denoise_test::Luma;
using denoise_test::SameBytes;
using denoise_test::StreamRun;
using denoise_test::Stream;
using denoise_test::TracedYuv;

constexpr int kW = 64, kH = 48;

// GoogleTest builds a new fixture for each test, so no stream state carries over. YUV420 keeps
// colour conversion out of the path, which lets the tests compare frames byte for byte.
class CpuDenoiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(d_.setPixelFormat(YUV420).code, 0);
    ASSERT_EQ(d_.init(kW, kH, kMediaVideo).code, 0);
  }
  CpuProbe d_;
};

// Ten frames take eleven calls, the last one with an empty frame to end the stream. The seventh
// call fills the window and releases frames 0 to 3, the next three release 4, 5 and 6, and the end
// releases 7 to 9: 4 + 3 + 3 = 10. After that the stream is over, and both a new frame and another
// empty one get kErrEof.
TEST_F(CpuDenoiseTest, FourWhenTheWindowFillsThenOneEachThenThreeAtTheEnd) {
  const StreamRun run = Stream(d_, 10, [](int k) { return TracedYuv(kW, kH, k); });
  const std::vector<int> codes = {-20, -20, -20, -20, -20, -20, 0, 0, 0, 0, 0};
  const std::vector<size_t> counts = {0, 0, 0, 0, 0, 0, 4, 1, 1, 1, 3};
  EXPECT_EQ(run.codes, codes);
  EXPECT_EQ(run.counts, counts);
  ASSERT_EQ(run.out.size(), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(SameBytes(run.out[k], TracedYuv(kW, kH, k))) << k;
  std::vector<cv::Mat> out;
  EXPECT_EQ(d_.denoiseVideoFrame(TracedYuv(kW, kH, 0), out).code, kErrEof);
  EXPECT_EQ(d_.denoiseVideoFrame(cv::Mat(), out).code, kErrEof);
  EXPECT_TRUE(out.empty());
}

// With seven frames the window fills once and never slides, so the four at the fill and the three
// at the end account for the whole stream.
TEST_F(CpuDenoiseTest, ExactlyOneWindow) {
  const StreamRun run = Stream(d_, 7, [](int k) { return TracedYuv(kW, kH, k); });
  EXPECT_EQ(run.counts, (std::vector<size_t>{0, 0, 0, 0, 0, 0, 4, 3}));
  ASSERT_EQ(run.out.size(), 7u);
  for (int k = 0; k < 7; ++k) EXPECT_TRUE(SameBytes(run.out[k], TracedYuv(kW, kH, k))) << k;
}

// Below seven frames the window never fills, so the closing empty frame has to hand back whatever
// is queued. There is no averaging to allow for, and the comparison is exact.
TEST(CpuDenoise, StreamsShorterThanTheWindowPassThrough) {
  for (int count : {1, 4, 5, 6}) {
    for (ePixelFormat format : {YUV420, BGR24}) {
      CpuProbe d;
      ASSERT_EQ(d.setPixelFormat(format).code, 0);
      ASSERT_EQ(d.init(kW, kH, kMediaVideo).code, 0);
      // The picture depends on k alone, so calling this again later rebuilds the very frame that
      // was sent.
      auto frame = [format](int k) {
        cv::Mat yuv = denoise_test::TexturedYuv(kW, kH, k, 0, 9), bgr;
        if (format == YUV420) return yuv;
        cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_I420);
        return bgr;
      };
      const StreamRun run = Stream(d, count, frame);
      EXPECT_EQ(run.codes.back(), 0) << count;
      ASSERT_EQ(run.out.size(), static_cast<size_t>(count));
      for (int k = 0; k < count; ++k) {
        cv::Mat expected = frame(k), yuv;
        // BGR24 frames pass through I420 even when nothing is averaged. The loss from halving the
        // chroma is therefore part of the expected result, and the same two conversions are
        // applied here.
        if (format == BGR24) {
          cv::cvtColor(expected, yuv, cv::COLOR_BGR2YUV_I420);
          cv::cvtColor(yuv, expected, cv::COLOR_YUV2BGR_I420);
        }
        EXPECT_TRUE(SameBytes(run.out[k], expected)) << count << " " << k;
      }
      std::vector<cv::Mat> out;
      EXPECT_EQ(d.denoiseVideoFrame(cv::Mat(), out).code, kErrEof);
      EXPECT_TRUE(out.empty());
    }
  }
}

// Ending a stream that has no frames is reported as kErrEof, not as a successful call with an
// empty list.
TEST_F(CpuDenoiseTest, AnEmptyStreamEndsWithNothing) {
  std::vector<cv::Mat> out;
  EXPECT_EQ(d_.denoiseVideoFrame(cv::Mat(), out).code, kErrEof);
  EXPECT_TRUE(out.empty());
}

TEST_F(CpuDenoiseTest, AFrameOfAnotherSizeIsRefusedAndTheStreamGoesOn) {
  std::vector<cv::Mat> out, all;
  // Three frames are queued before the bad ones arrive. The refused frames must take no place in
  // the window, or the count and the order checked at the end would be off.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(d_.denoiseVideoFrame(TracedYuv(kW, kH, k), out).code, -20);
  const cv::Mat wrong[] = {TracedYuv(kW + 2, kH, 3), TracedYuv(kW, kH + 2, 3)};
  for (const cv::Mat& frame : wrong) {
    EXPECT_EQ(d_.denoiseVideoFrame(frame, out).code, kErrInvalidParam);
    EXPECT_TRUE(out.empty());
  }
  // A frame of the right size but another layout is refused by its conversion.
  EXPECT_THROW(d_.denoiseVideoFrame(cv::Mat(kH * 3 / 2, kW, CV_8UC3, cv::Scalar::all(0)), out),
               cv::Exception);
  EXPECT_TRUE(out.empty());
  // Calls for k = 3 to 5 return -20 and the one for k = 6 returns 0, so the bound admits both.
  for (int k = 3; k < 7; ++k) ASSERT_GE(d_.denoiseVideoFrame(TracedYuv(kW, kH, k), all).code, -20);
  // The back end appends to the list it is given: the four frames from the full window are still
  // in it when these three are added, which makes seven.
  ASSERT_EQ(d_.denoiseVideoFrame(cv::Mat(), all).code, 0);
  ASSERT_EQ(all.size(), 7u);
  for (int k = 0; k < 7; ++k) EXPECT_TRUE(SameBytes(all[k], TracedYuv(kW, kH, k))) << k;
}

// Seven equal values v average to 7v / 7 = v, so even a truncating mean must not lose a level on
// textured content.
TEST_F(CpuDenoiseTest, SevenIdenticalFramesComeBackUnchanged) {
  const cv::Mat frame = denoise_test::TexturedYuv(kW, kH, 0, 0, 21);
  const StreamRun run = Stream(d_, 7, [&](int) { return frame; });
  ASSERT_EQ(run.out.size(), 7u);
  for (const cv::Mat& out : run.out) EXPECT_TRUE(SameBytes(out, frame));
}

// At a size whose flow grid is a quarter of the frame (no floor), so the flows fit the frame.
TEST(CpuDenoise, MovingTextureWithNoiseGetsCloserToTheClean) {
  const int w = 192, h = 160;
  CpuProbe d;
  ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
  ASSERT_EQ(d.init(w, h, kMediaVideo).code, 0);
  cv::RNG rng(17);
  std::vector<cv::Mat> clean, noisy;
  for (int k = 0; k < 9; ++k) {
    clean.push_back(denoise_test::TexturedYuv(w, h, 1.5 * k, 0.5 * k, 4));
    // The noise is added in 16-bit signed values so that negative samples survive; the conversion
    // back to 8 bits saturates at 0 and 255.
    cv::Mat n = clean.back().clone(), noise(h, w, CV_16SC1);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::Mat luma;
    Luma(n).convertTo(luma, CV_16SC1);
    luma += noise;
    // convertTo keeps a destination that already has the right size and type, so the result lands
    // in n itself through the view of its luma rows.
    luma.convertTo(Luma(n), CV_8UC1);
    noisy.push_back(n);
  }
  const StreamRun run = Stream(d, 9, [&](int k) { return noisy[k]; });
  ASSERT_EQ(run.out.size(), 9u);
  double before = 0, after = 0;
  for (int k = 0; k < 9; ++k) {
    before += cv::norm(Luma(noisy[k]), Luma(clean[k]), cv::NORM_L2SQR);
    after += cv::norm(Luma(run.out[k]), Luma(clean[k]), cv::NORM_L2SQR);
  }
  // The error is summed over all nine frames, including those at both ends of the clip that have
  // fewer neighbours on one side. The squared error must drop by more than 30 percent.
  EXPECT_LT(after, before * 0.7);
}

TEST(CpuDenoise, WeightedMeanOfUniformGroupsIsTruncated) {
  for (const denoise_test::MeanCase& c : denoise_test::MeanCases()) {
    CpuProbe d;
    ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
    ASSERT_EQ(d.init(kW, kH, kMediaImageGroup).code, 0);
    std::vector<cv::Mat> images;
    for (int i = 0; i < 6; ++i) {
      // The reference is slipped in before the fourth neighbour, which puts it at index 3 of
      // seven, the index passed to denoiseImage.
      if (i == 3) images.push_back(denoise_test::UniformYuv(kW, kH, c.ref));
      images.push_back(denoise_test::UniformYuv(kW, kH, c.neighbours[i]));
    }
    cv::Mat out;
    ASSERT_EQ(d.denoiseImage(images, 3, out).code, 0);
    EXPECT_TRUE(SameBytes(out, denoise_test::UniformYuv(kW, kH, c.truncated))) << c.ref << " " << c.truncated;
    for (const cv::Mat& image : images) EXPECT_TRUE(image.empty());  // released as consumed
  }
}

// A flow pointing far outside the frame fetches the neighbour's edge column: there the
// neighbours are 3 above the reference (full weight), everywhere else 100 above (none).
TEST(CpuDenoise, AWarpPastTheEdgeFetchesTheEdgePixel) {
  for (const float dx : {1000.0f, -1000.0f}) {
    CpuProbe d;
    ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
    ASSERT_EQ(d.init(kW, kH, kMediaVideo).code, 0);
    // A flow of +1000 must end at column 63 and one of -1000 at column 0, so the matching column
    // is the one set to 103.
    const int edge = dx > 0 ? kW - 1 : 0;
    d.frames().push_back(denoise_test::UniformYuv(kW, kH, 100));
    for (int i = 1; i < 7; ++i) {
      cv::Mat yuv = denoise_test::UniformYuv(kW, kH, 200);
      yuv(cv::Rect(edge, 0, 1, kH)).setTo(103);
      d.frames().push_back(yuv);
    }
    // The flows are set by hand and averageGroup is called directly, so no optical flow is
    // computed to replace them.
    for (cv::Mat& flow : d.flow_list()) flow.setTo(cv::Scalar(dx, 0.0f));
    std::vector<cv::Mat> out;
    d.averageGroup(0, out);
    ASSERT_EQ(out.size(), 1u);
    // The sum is 100 + 6 * 103 = 718, and 718 / 7 = 102.57 is cut to 102. Had the warp landed on
    // the 200s, a difference of 100 weighs nothing and the result would stay 100.
    EXPECT_TRUE(SameBytes(Luma(out[0]), cv::Mat(kH, kW, CV_8UC1, cv::Scalar(102))));  // 718 / 7
  }
}

TEST(CpuDenoise, ImageGroupErrors) {
  CpuProbe d;
  ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
  ASSERT_EQ(d.init(kW, kH, kMediaVideo).code, 0);
  // Copies of a cv::Mat share one buffer, so the entries differ only as headers; emptying one
  // leaves the others readable.
  auto group = [](int n) { return std::vector<cv::Mat>(n, denoise_test::UniformYuv(kW, kH, 90)); };
  cv::Mat out;
  {
    std::vector<cv::Mat> images = group(3);
    aError err;
    const std::string log = CapturedLog([&] { err = d.denoiseImage(images, 3, out); });
    EXPECT_EQ(err.code, kErrInvalidParam);
    EXPECT_TRUE(Contains(log, "lumo: refindex:3 >= image count:3")) << log;
  }
  struct Case {
    const char* what;
    std::vector<cv::Mat> images;
  };
  // Eight images are one more than the window of seven holds. The second group is a single image
  // two columns too wide.
  std::vector<Case> cases = {{"more than the window", group(8)},
                             {"another size", {denoise_test::UniformYuv(kW + 2, kH, 90)}}};
  for (Case& c : cases) {
    EXPECT_EQ(d.denoiseImage(c.images, 0, out).code, kErrInvalidParam) << c.what;
    EXPECT_FALSE(c.images[0].empty()) << c.what;  // nothing consumed
  }
  {
    std::vector<cv::Mat> images = group(3);
    // The bad image is last, after three good ones. For those to survive the exception, no image
    // may be released until all of them have been converted.
    images.push_back(cv::Mat(kH * 3 / 2, kW, CV_8UC3, cv::Scalar::all(90)));
    EXPECT_THROW(d.denoiseImage(images, 0, out), cv::Exception) << "another layout";
    for (const cv::Mat& image : images) EXPECT_FALSE(image.empty());  // nothing consumed
  }
  std::vector<cv::Mat> stream_out;
  ASSERT_EQ(d.denoiseVideoFrame(TracedYuv(kW, kH, 0), stream_out).code, -20);
  std::vector<cv::Mat> images = group(2);
  // Groups and streams share the object's frame queue, so a group is turned away until the stream
  // has been ended.
  EXPECT_EQ(d.denoiseImage(images, 0, out).code, kErrInvalidParam) << "while a stream is queued";
  ASSERT_EQ(d.denoiseVideoFrame(cv::Mat(), stream_out).code, 0);
  ASSERT_EQ(stream_out.size(), 1u);  // the queued frame survived the refused group
}

// With no neighbour to average, the output is the image after one trip to I420 and back. The
// default BGR24 format is used, as none is set.
TEST(CpuDenoise, ASingleImageComesBackThroughI420) {
  const int w = 96, h = 64;
  CpuProbe d;
  ASSERT_EQ(d.init(w, h, kMediaImageGroup).code, 0);
  cv::Mat bgr, yuv, expected;
  cv::cvtColor(denoise_test::TexturedYuv(w, h, 0, 0, 2), bgr, cv::COLOR_YUV2BGR_I420);
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
  cv::cvtColor(yuv, expected, cv::COLOR_YUV2BGR_I420);
  std::vector<cv::Mat> images = {bgr.clone()};
  cv::Mat out;
  ASSERT_EQ(d.denoiseImage(images, 0, out).code, 0);
  EXPECT_TRUE(SameBytes(out, expected));
  // Groups may follow one another on the same object.
  images = {bgr.clone(), bgr.clone()};
  // Two identical images average to themselves, so the expected picture is the same; a frame left
  // over from the first group would make this call fail or change the result.
  ASSERT_EQ(d.denoiseImage(images, 1, out).code, 0);
  EXPECT_TRUE(SameBytes(out, expected));
}

}  // namespace
}  // namespace lumo
