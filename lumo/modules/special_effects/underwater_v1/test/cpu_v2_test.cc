// The version-2 CPU corrector of the player: the shared stages on a synthetic underwater frame,
// its pixel formats, its errors, the carried video state and the LUT blend.
#include "underwater_v1/underwater_correction_cpu_v2.h"

#include <gtest/gtest.h>

#include <memory>

#include <opencv2/imgproc.hpp>

#include "underwater/underwater_stages.h"
#include "underwater_v1/underwater_correction2.h"
#include "uw1_test_util.h"

namespace lumo {
namespace {

using uw1_test::Cast;
using uw1_test::UnderwaterBgra;

constexpr int kW = 192, kH = 128;

std::shared_ptr<LUT3d<unsigned char>> MappedLut(bool invert) {
  auto lut = std::make_shared<LUT3d<unsigned char>>(underwater::IdentityLut(256, 8));
  // Inverts in place: an entry of 40 becomes 215.
  if (invert) cv::subtract(cv::Scalar::all(255), lut->table(), lut->table());
  return lut;
}

// OpenCV evaluates the absolute value of a difference as one operation, so results below zero are
// not lost to unsigned saturation. The maximum is taken over all channels, which minMaxLoc permits
// because no positions are requested.
int MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  double m = 0;
  cv::minMaxLoc(cv::abs(a - b), nullptr, &m);
  return static_cast<int>(m);
}

class CpuV2Test : public ::testing::Test {
 protected:
  // Each test gets a freshly initialised corrector, so no video state or LUT passes from one test
  // to the next.
  void SetUp() override { ASSERT_EQ(uw_.Init(kW, kH).code, 0); }
  UnderwaterCorrectionCpuV2 uw_;
  cv::Mat frame_ = UnderwaterBgra(kW, kH, 7);
};

TEST_F(CpuV2Test, CorrectsTheCastAndKeepsAlpha) {
  cv::Mat out;
  ASSERT_EQ(uw_.ProcessImage(frame_, out).code, 0);
  // The output started empty, so the corrector itself must allocate it with the type and size of
  // the input.
  ASSERT_EQ(out.type(), CV_8UC4);
  ASSERT_EQ(out.size(), frame_.size());
  EXPECT_FALSE(uw_.compensation_skipped());
  EXPECT_LT(std::abs(Cast(out)), std::abs(Cast(frame_)));
  EXPECT_GT(cv::mean(out)[2], cv::mean(frame_)[2] + 10) << "red restored";
  std::vector<cv::Mat> planes;
  cv::split(out, planes);
  // Counts the pixels whose alpha differs from 255; none may.
  EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0);
  // A still image starts afresh: the same frame gives the same result.
  cv::Mat again;
  ASSERT_EQ(uw_.ProcessImage(frame_, again).code, 0);
  EXPECT_EQ(MaxDiff(out, again), 0);
}

TEST_F(CpuV2Test, PixelFormatsGiveTheSameCorrection) {
  cv::Mat reference;
  ASSERT_EQ(uw_.ProcessImage(frame_, reference).code, 0);
  cv::Mat ref_bgr;
  // Alpha is removed because two of the formats do not have it; the comparison is made in B, G, R
  // order.
  cv::cvtColor(reference, ref_bgr, cv::COLOR_BGRA2BGR);
  struct Case {
    ePixelFormat format;
    int to, back;  // back -1: already B, G, R
  };
  for (const Case c : {Case{BGR24, cv::COLOR_BGRA2BGR, -1},
                       Case{RGB24, cv::COLOR_BGRA2RGB, cv::COLOR_RGB2BGR},
                       Case{RGBA32, cv::COLOR_BGRA2RGBA, cv::COLOR_RGBA2BGR}}) {
    // A new corrector for each format keeps anything left from the previous one out of the result.
    UnderwaterCorrectionCpuV2 uw;
    ASSERT_EQ(uw.Init(kW, kH).code, 0);
    uw.set_pixel_format(c.format);
    cv::Mat in, out, back;
    cv::cvtColor(frame_, in, c.to);
    ASSERT_EQ(uw.ProcessImage(in, out).code, 0) << c.format;
    ASSERT_EQ(out.channels(), in.channels());
    if (c.back < 0)
      back = out;
    else
      cv::cvtColor(out, back, c.back);
    // The difference must be zero: the format may change the order of the channels but not the
    // correction itself.
    EXPECT_EQ(MaxDiff(back, ref_bgr), 0) << c.format;
  }
}

TEST_F(CpuV2Test, Errors) {
  cv::Mat out;
  UnderwaterCorrectionCpuV2 fresh;
  const aError uninit = fresh.ProcessVideoFrame(frame_, out);
  EXPECT_EQ(uninit.code, -11);
  EXPECT_EQ(uninit.message, "!initialized_");
  // The −10 refusals on uw_ leave the stream open; only the empty input further down ends it.
  EXPECT_EQ(uw_.ProcessVideoFrame(UnderwaterBgra(kW + 2, kH, 1), out).code, -10);
  cv::Mat small_out(kH / 2, kW, CV_8UC4);
  EXPECT_EQ(uw_.ProcessVideoFrame(frame_, small_out).code, -10);
  cv::Mat bgr;
  cv::cvtColor(frame_, bgr, cv::COLOR_BGRA2BGR);
  EXPECT_EQ(uw_.ProcessVideoFrame(bgr, out).code, -10);  // three channels for BGRA32
  UnderwaterCorrectionCpuV2 tiny;
  // Init accepts 3 × 3, although a quarter of 3 truncates to 0; the refusal comes only with the
  // frame.
  ASSERT_EQ(tiny.Init(3, 3).code, 0);
  EXPECT_EQ(tiny.ProcessVideoFrame(UnderwaterBgra(3, 3, 1), out).code, -10);
  // An empty input ends the stream for good.
  EXPECT_EQ(uw_.ProcessVideoFrame(cv::Mat(), out).code, -21);
  EXPECT_EQ(uw_.ProcessVideoFrame(frame_, out).code, -21);
  EXPECT_EQ(uw_.ProcessImage(frame_, out).code, -21);
}

TEST_F(CpuV2Test, VideoCarriesTheStateOfEarlierFrames) {
  cv::Mat still, out;
  ASSERT_EQ(uw_.ProcessImage(frame_, still).code, 0);
  // The state left by the still image is saved as the reference for the video run, which uses a
  // corrector of its own.
  const cv::Vec3f still_light = uw_.airlight();
  const float still_gamma = uw_.brighten_gamma();
  UnderwaterCorrectionCpuV2 video;
  ASSERT_EQ(video.Init(kW, kH).code, 0);
  // The factor applies to all four channels, so alpha is halved as well.
  cv::Mat dark = frame_ * 0.5;
  // The dark frame has to come first, so that the second call has an earlier state to smooth from.
  ASSERT_EQ(video.ProcessVideoFrame(dark, out).code, 0);
  ASSERT_EQ(video.ProcessVideoFrame(frame_, out).code, 0);
  // Smoothed toward the earlier, darker frame: not the still image's state.
  EXPECT_NE(video.brighten_gamma(), still_gamma);
  EXPECT_NE(video.airlight(), still_light);
  // The same input gives a different picture once it follows another frame, so the carried state
  // affects pixels and not just the reported values.
  EXPECT_GT(MaxDiff(out, still), 0);
}

TEST_F(CpuV2Test, ClippedRedSkipsTheStages) {
  cv::Mat white(kH, kW, CV_8UC4, cv::Scalar::all(255)), out;
  ASSERT_EQ(uw_.ProcessImage(white, out).code, 0);
  EXPECT_TRUE(uw_.compensation_skipped());
  // With the stages skipped, the input must come out unchanged, value for value.
  EXPECT_EQ(MaxDiff(out, white), 0);
}

TEST_F(CpuV2Test, BlendsTowardTheHeldLut) {
  cv::Mat plain, same, inverted;
  // Taken before any LUT is set, as the reference for both tables.
  ASSERT_EQ(uw_.ProcessImage(frame_, plain).code, 0);
  std::shared_ptr<LUT3d<unsigned char>> identity = MappedLut(false);
  ASSERT_EQ(uw_.SetLut(identity).code, 0);
  ASSERT_EQ(uw_.ProcessImage(frame_, same).code, 0);
  // The identity table's top node is clamped to 255: the interpolation is off by up to 2.
  EXPECT_LE(MaxDiff(same, plain), 2);
  std::shared_ptr<LUT3d<unsigned char>> invert = MappedLut(true);
  // A second SetLut replaces the identity table.
  ASSERT_EQ(uw_.SetLut(invert).code, 0);
  ASSERT_EQ(uw_.ProcessImage(frame_, inverted).code, 0);
  // The expected picture is the inverse of the corrected one, not of the input: the table acts on
  // the result of the stages and here replaces it fully. Alpha saturates to 0 in this subtraction,
  // so the next statement sets it to 255.
  cv::Mat expected = cv::Scalar(255, 255, 255, 0) - plain;
  expected.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
  EXPECT_LE(MaxDiff(inverted, expected), 2);
}

TEST(UnderwaterFrontV2, CpuVersion2RunsFrames) {
  UnderwaterCorrection2 uw;
  ASSERT_EQ(uw.Open(kW, kH, CPU, UnderwaterCorrection2::kVersion2).code, 0);
  // Confirms which class Open built, as a zero code alone would not show it.
  ASSERT_NE(dynamic_cast<UnderwaterCorrectionCpuV2*>(uw.impl().get()), nullptr);
  const cv::Mat frame = UnderwaterBgra(kW, kH, 3);
  cv::Mat out;
  // The output is empty for the first frame and reused for the next two.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(uw.ProcessVideoFrame(frame, out).code, 0);
  EXPECT_LT(std::abs(Cast(out)), Cast(frame));
  EXPECT_EQ(uw.ProcessVideoFrame(cv::Mat(), out).code, -21);
}

}  // namespace
}  // namespace lumo
