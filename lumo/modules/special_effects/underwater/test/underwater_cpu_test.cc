// The CPU back end: its guards and end of stream, pixel formats, still images against video.
#include <gtest/gtest.h>

#include "underwater_test_util.h"

namespace lumo {
namespace {

using uw_test::CapturedLog;
using uw_test::Contains;
using uw_test::CpuProbe;
using uw_test::UnderwaterBgr;

// Walks one probe through its life in order: refused before Init, corrected after it, ended by an
// empty frame, reopened by ResetEOF, then offered wrong sizes. The steps depend on each other,
// since each error code is met in the state the previous step left behind.
TEST(UnderwaterCpuTest, GuardsAndEndOfStream) {
  CpuProbe uw(128, 64);
  const cv::Mat frame = UnderwaterBgr(128, 64, 1);
  cv::Mat out;
  aError err;
  std::string log = CapturedLog([&] { err = uw.ProcessVideoFrame(frame, out); });
  EXPECT_EQ(err.code, -11);
  EXPECT_EQ(err.message, "");
  EXPECT_TRUE(Contains(log, "lumo: ProcessFrame: !initialized_"));

  // From here the guard lets frames through. Init takes the size given to the constructor, so
  // later frames must be 128x64.
  ASSERT_EQ(uw.Init().code, 0);
  uw.SetPixelFormat(BGR24);
  EXPECT_EQ(uw.ProcessVideoFrame(frame, out).code, 0);
  // Read after one corrected frame, so that the comparison below shows whether ResetEOF disturbed
  // it.
  const float gamma = uw.gamma();
  // An empty frame ends the stream. The end is remembered, so the next valid frame also gets -21
  // until ResetEOF clears it.
  EXPECT_EQ(uw.ProcessVideoFrame(cv::Mat(), out).code, -21);
  EXPECT_EQ(uw.ProcessVideoFrame(frame, out).code, -21);
  uw.ResetEOF();
  EXPECT_EQ(uw.gamma(), gamma) << "ResetEOF keeps the smoothing";
  EXPECT_EQ(uw.ProcessVideoFrame(frame, out).code, 0);

  // 64x64 has the right height but the wrong width, which is enough for refusal.
  cv::Mat wrong(64, 64, CV_8UC3);
  log = CapturedLog([&] { err = uw.ProcessVideoFrame(wrong, out); });
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "input image size change");
  EXPECT_TRUE(Contains(log, "lumo: input image change to size:[64 x 64]"));
  // The empty out used above was accepted, whereas a non-empty output of another size is refused
  // rather than reallocated.
  cv::Mat small_out(10, 10, CV_8UC3);
  log = CapturedLog([&] { err = uw.ProcessVideoFrame(frame, small_out); });
  EXPECT_EQ(err.message, "output image size change");
  EXPECT_TRUE(Contains(log, "lumo: out image change to size:[10 x 10] origin:128x64"));
}

// Takes the BGR24 result as the reference, then converts the same picture to each other format,
// corrects it and converts it back. Byte equality shows that channel order has no effect on the
// arithmetic. Alpha drops out in the conversion back, so it is not compared here.
TEST(UnderwaterCpuTest, FormatsGiveTheSamePicture) {
  const cv::Mat bgr = UnderwaterBgr(160, 96, 2);
  cv::Mat expect;
  {
    CpuProbe uw(160, 96);
    ASSERT_EQ(uw.Init().code, 0);
    uw.SetPixelFormat(BGR24);
    ASSERT_EQ(uw.ProcessImage(bgr, expect).code, 0);
    EXPECT_GT(cv::norm(expect, bgr, cv::NORM_L1), 0);
    EXPECT_GT(cv::mean(expect)[2], cv::mean(bgr)[2] + 10) << "red restored";
  }
  struct Case {
    ePixelFormat format;
    int to, back;
  } cases[] = {{RGB24, cv::COLOR_BGR2RGB, cv::COLOR_RGB2BGR},
               {BGRA32, cv::COLOR_BGR2BGRA, cv::COLOR_BGRA2BGR},
               {RGBA32, cv::COLOR_BGR2RGBA, cv::COLOR_RGBA2BGR}};
  // A new probe per format keeps smoothing state from one run out of the next.
  for (const Case& c : cases) {
    CpuProbe uw(160, 96);
    ASSERT_EQ(uw.Init().code, 0);
    uw.SetPixelFormat(c.format);
    cv::Mat in, out, back;
    cv::cvtColor(bgr, in, c.to);
    ASSERT_EQ(uw.ProcessImage(in, out).code, 0);
    ASSERT_EQ(out.channels(), in.channels());
    cv::cvtColor(out, back, c.back);
    EXPECT_EQ(cv::norm(back, expect, cv::NORM_INF), 0) << PixelFormat2Str(c.format);
  }
  // Views whose rows are not packed, in and out.
  cv::Mat big_in(120, 200, CV_8UC3, cv::Scalar::all(3)), big_out(110, 190, CV_8UC3, cv::Scalar::all(5));
  // The view's rows hold 480 bytes but start 600 bytes apart, so code that assumes packed rows
  // would drift by 120 bytes a row. The output view has the same trap with rows 570 bytes apart.
  bgr.copyTo(big_in(cv::Rect(20, 10, 160, 96)));
  cv::Mat view_out = big_out(cv::Rect(7, 9, 160, 96));
  CpuProbe uw(160, 96);
  ASSERT_EQ(uw.Init().code, 0);
  uw.SetPixelFormat(BGR24);
  ASSERT_EQ(uw.ProcessImage(big_in(cv::Rect(20, 10, 160, 96)), view_out).code, 0);
  EXPECT_EQ(cv::norm(view_out, expect, cv::NORM_INF), 0);
}

TEST(UnderwaterCpuTest, StillImagesStartFreshVideoCarriesTheSmoothing) {
  const cv::Mat a = UnderwaterBgr(128, 64, 3), b = UnderwaterBgr(128, 64, 4);
  CpuProbe uw(128, 64);
  ASSERT_EQ(uw.Init().code, 0);
  uw.SetPixelFormat(BGR24);
  cv::Mat still_b, video_b, tmp;
  ASSERT_EQ(uw.ProcessImage(b, still_b).code, 0);
  // Frame a sits between the two runs of b, so state carried from one still image to the next
  // would change the second result.
  ASSERT_EQ(uw.ProcessImage(a, tmp).code, 0);
  cv::Mat again;
  ASSERT_EQ(uw.ProcessImage(b, again).code, 0);
  EXPECT_EQ(cv::norm(again, still_b, cv::NORM_INF), 0);
  // Leaves a's gamma and airlight as the state that the video frame then blends with.
  ASSERT_EQ(uw.ProcessImage(a, tmp).code, 0);
  const cv::Vec3f light_a = uw.airlight();
  ASSERT_EQ(uw.ProcessVideoFrame(b, video_b).code, 0);
  EXPECT_NE(uw.airlight(), light_a);
  EXPECT_GT(cv::norm(video_b, still_b, cv::NORM_INF), 0) << "the video frame keeps 98 % of a's state";
}

// Green is zero throughout, which makes the compensation skip the frame. No pixel format is set,
// so the four-channel input is read under the default one.
TEST(UnderwaterCpuTest, SkippedFramePassesThrough) {
  CpuProbe uw(64, 64);
  ASSERT_EQ(uw.Init().code, 0);
  const cv::Mat in(64, 64, CV_8UC4, cv::Scalar(100, 0, 20, 9));
  cv::Mat out;
  ASSERT_EQ(uw.ProcessVideoFrame(in, out).code, 0);
  EXPECT_TRUE(uw.compensation_skipped());
  cv::Mat expect = in.clone();
  expect.forEach<cv::Vec4b>([](cv::Vec4b& v, const int*) { v[3] = 255; });  // alpha of the BGR24 round trip
  EXPECT_EQ(cv::norm(out, expect, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace lumo
