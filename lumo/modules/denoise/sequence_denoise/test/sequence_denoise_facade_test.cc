// The facade: the calling order it guards, the back end it opens, initialisation on the first
// frame (YUV420 height from the luma rows), and exceptions below it reported as -4.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/metal/cpu_device.h"
#include "sequence_denoise/sequence_denoise.h"
#include "sequence_denoise_test_util.h"

namespace lumo {
namespace {

using denoise_test::CapturedLog;
using denoise_test::Contains;
using denoise_test::SameBytes;

cv::Mat Bgr(int w, int h, int seed) {
  cv::Mat bgr;
  cv::cvtColor(denoise_test::TexturedYuv(w, h, seed, 0, 3), bgr, cv::COLOR_YUV2BGR_I420);
  return bgr;
}

TEST(SequenceDenoiseFacade, NotOpen) {
  sequenceDenoise d;
  std::vector<cv::Mat> out;
  aError err;
  const std::string log = CapturedLog([&] { err = d.denoiseVideoFrame(Bgr(64, 48, 0), out); });
  EXPECT_EQ(err.code, kErrUninited);
  EXPECT_EQ(err.message, "not open");
  EXPECT_TRUE(Contains(log, "lumo: please open first")) << log;
  EXPECT_EQ(d.setPixelFormat(BGRA32).code, kErrUninited);
}

TEST(SequenceDenoiseFacade, OpenByComputeType) {
  EXPECT_TRUE(sequenceDenoise::IsComputeTypeSupport(CPU));
  EXPECT_TRUE(sequenceDenoise::IsComputeTypeSupport(SIMD));
  EXPECT_FALSE(sequenceDenoise::IsComputeTypeSupport(OPENCL));
  sequenceDenoise d;
  for (eComputeType type : {CPU, SIMD}) {
    aError err;
    const std::string log = CapturedLog([&] { err = d.open(type); });
    EXPECT_EQ(err.code, 0);
    std::ostringstream name;
    name << type;
    EXPECT_TRUE(Contains(log, "denoise compute type:" + name.str())) << log;
  }
  ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
  for (eComputeType type : {OPENCL, CUDA, VULKAN}) {
    aError err;
    CapturedLog([&] { err = d.open(type); });
    EXPECT_EQ(err.code, kErrUnsupport) << type;
  }
  // The earlier back end, with its YUV420 format, is still there.
  std::vector<cv::Mat> out;
  EXPECT_EQ(d.denoiseVideoFrame(denoise_test::TracedYuv(64, 48, 0), out).code, kErrEagain);
}

TEST(SequenceDenoiseFacade, Nv12IsRefusedAndBgr24StaysInForce) {
  sequenceDenoise d;
  ASSERT_EQ(d.open(CPU).code, 0);
  aError err;
  CapturedLog([&] { err = d.setPixelFormat(NV12); });
  EXPECT_EQ(err.code, kErrInvalidParam);
  EXPECT_EQ(err.message, "unsupport pixel format");
  std::vector<cv::Mat> out;
  const cv::Mat frame = Bgr(64, 48, 0);
  EXPECT_EQ(d.denoiseVideoFrame(frame, out).code, kErrEagain);
  ASSERT_EQ(d.denoiseVideoFrame(cv::Mat(), out).code, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type(), CV_8UC3);
  EXPECT_LE(cv::norm(out[0], frame, cv::NORM_INF), 12.0);
}

TEST(SequenceDenoiseFacade, AnEmptyFirstFrameInitialisesNothing) {
  sequenceDenoise d;
  ASSERT_EQ(d.open(CPU).code, 0);
  std::vector<cv::Mat> out;
  EXPECT_EQ(d.denoiseVideoFrame(cv::Mat(), out).code, kErrEof);
  EXPECT_EQ(d.denoiseVideoFrame(Bgr(96, 64, 0), out).code, kErrEagain);
}

TEST(SequenceDenoiseFacade, Yuv420InitialisesForTheLumaRows) {
  sequenceDenoise d;
  ASSERT_EQ(d.open(CPU).code, 0);
  ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
  const cv::Mat frame = denoise_test::UniformYuv(1920, 1080, 77, 90, 160);
  ASSERT_EQ(frame.size(), cv::Size(1920, 1620));
  std::vector<cv::Mat> out;
  EXPECT_EQ(d.denoiseVideoFrame(frame, out).code, kErrEagain);
  // A 1920 × 1080 back end accepts only 1620-row I420 frames and gives them back whole.
  EXPECT_EQ(d.denoiseVideoFrame(denoise_test::UniformYuv(1920, 720, 77), out).code, kErrInvalidParam);
  ASSERT_EQ(d.denoiseVideoFrame(cv::Mat(), out).code, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(SameBytes(out[0], frame));
}

TEST(SequenceDenoiseFacade, AnOpenCvErrorIsAnExceptionAndTheFacadeStaysInitialised) {
  sequenceDenoise d;
  ASSERT_EQ(d.open(CPU).code, 0);
  std::vector<cv::Mat> out;
  aError err;
  // An odd width has no I420 form: the conversion raises.
  const std::string log = CapturedLog([&] { err = d.denoiseVideoFrame(Bgr(96, 64, 0).colRange(0, 95), out); });
  EXPECT_EQ(err.code, kErrException);
  EXPECT_TRUE(Contains(err.message, "OpenCV")) << err.message;
  EXPECT_TRUE(Contains(log, "lumo: exception:")) << log;
  // Still initialised for 95 × 64: a frame of another size is refused, not taken as a new start.
  CapturedLog([&] { err = d.denoiseVideoFrame(Bgr(96, 64, 0), out); });
  EXPECT_EQ(err.code, kErrInvalidParam);
  // Opening again starts afresh.
  ASSERT_EQ(d.open(CPU).code, 0);
  EXPECT_EQ(d.denoiseVideoFrame(Bgr(96, 64, 0), out).code, kErrEagain);
}

TEST(SequenceDenoiseFacade, ClearsTheOutputListAndDeliversEveryFrameInOrder) {
  sequenceDenoise d;
  ASSERT_EQ(d.open(CPU).code, 0);
  ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
  std::vector<cv::Mat> out(2), all;
  for (int k = 0; k <= 8; ++k) {
    const aError err = d.denoiseVideoFrame(k < 8 ? denoise_test::TracedYuv(64, 48, k) : cv::Mat(), out);
    ASSERT_EQ(err.code, k < 6 ? kErrEagain : 0) << k;
    if (err.code == kErrEagain) {
      EXPECT_TRUE(out.empty());
    }
    all.insert(all.end(), out.begin(), out.end());
  }
  ASSERT_EQ(all.size(), 8u);
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(SameBytes(all[k], denoise_test::TracedYuv(64, 48, k))) << k;
  EXPECT_EQ(d.denoiseVideoFrame(cv::Mat(), out).code, kErrEof);
}

TEST(SequenceDenoiseFacade, MetalBackEndWithBgraFrames) {
  MTLInstallCPUDevices();
  sequenceDenoise d;
  ASSERT_EQ(d.open(METAL).code, 0);
  ASSERT_EQ(d.setPixelFormat(BGRA32).code, 0);
  cv::Mat bgra;
  cv::cvtColor(Bgr(64, 48, 0), bgra, cv::COLOR_BGR2BGRA);
  std::vector<cv::Mat> out;
  size_t total = 0;
  for (int k = 0; k <= 7; ++k) {
    const aError err = d.denoiseVideoFrame(k < 7 ? bgra : cv::Mat(), out);
    ASSERT_EQ(err.code, k < 6 ? kErrEagain : 0) << k;
    for (const cv::Mat& frame : out) {
      EXPECT_EQ(frame.type(), CV_8UC4);
      EXPECT_LE(cv::norm(frame, bgra, cv::NORM_INF), 12.0);
    }
    total += out.size();
  }
  EXPECT_EQ(total, 7u);
  MTLRemoveCPUDevices();
}

}  // namespace
}  // namespace lumo
