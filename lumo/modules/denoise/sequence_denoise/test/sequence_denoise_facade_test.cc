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

// The third argument moves the texture sideways, as the shifted clips in the other tests use it;
// the pattern's own seed is fixed at 3. Different values therefore give the same pattern
// displaced.
cv::Mat Bgr(int w, int h, int seed) {
  cv::Mat bgr;
  cv::cvtColor(denoise_test::TexturedYuv(w, h, seed, 0, 3), bgr, cv::COLOR_YUV2BGR_I420);
  return bgr;
}

// Until open has succeeded there is no back end to pass a call to, so both calls are answered by
// the facade itself with kErrUninited.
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
  // The same object is opened twice in a row: opening replaces the back end and needs no closing
  // call in between.
  for (eComputeType type : {CPU, SIMD}) {
    aError err;
    const std::string log = CapturedLog([&] { err = d.open(type); });
    EXPECT_EQ(err.code, 0);
    std::ostringstream name;
    name << type;
    EXPECT_TRUE(Contains(log, "denoise compute type:" + name.str())) << log;
  }
  ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
  // A failed open must leave the working back end in place, so that a caller can try another type
  // and carry on with the old one.
  for (eComputeType type : {OPENCL, CUDA, VULKAN}) {
    aError err;
    CapturedLog([&] { err = d.open(type); });
    EXPECT_EQ(err.code, kErrUnsupport) << type;
  }
  // The earlier back end, with its YUV420 format, is still there.
  std::vector<cv::Mat> out;
  // This frame has one channel and 72 rows. Under the default BGR24 its conversion would raise, so
  // kErrEagain shows that the YUV420 setting survived as well.
  EXPECT_EQ(d.denoiseVideoFrame(denoise_test::TracedYuv(64, 48, 0), out).code, kErrEagain);
}

// A refused format must not disturb the one in force. The frame goes in and out as BGR24, and the
// tolerance of 12 levels covers the loss from the halved chroma on the way through I420.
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

// The size is taken from the first frame that has one. An empty frame first yields kErrEof and
// fixes no size, so the 96 x 64 frame after it still starts a stream normally.
TEST(SequenceDenoiseFacade, AnEmptyFirstFrameInitialisesNothing) {
  sequenceDenoise d;
  ASSERT_EQ(d.open(CPU).code, 0);
  std::vector<cv::Mat> out;
  EXPECT_EQ(d.denoiseVideoFrame(cv::Mat(), out).code, kErrEof);
  EXPECT_EQ(d.denoiseVideoFrame(Bgr(96, 64, 0), out).code, kErrEagain);
}

// An I420 image has one and a half times as many rows as the picture, so 1620 rows must initialise
// a height of 1620 * 2 / 3 = 1080. Passing the row count on unchanged would make the back end
// expect 2430 rows and refuse this very frame.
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

// The first frame initialises the back end before its conversion fails, and the failure does not
// undo that. The size therefore stays fixed at 95 x 64 until open is called again.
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

// OpenCV's own text for a conversion it refuses.
std::string RefusedConversion(const cv::Mat& frame, int code) {
  try {
    cv::Mat yuv;
    cv::cvtColor(frame, yuv, code);
  } catch (const cv::Exception& e) {
    return e.what();
  }
  // Reaching this means OpenCV took the frame. The marker is checked for below, so a case whose
  // conversion unexpectedly works stops the test instead of comparing against a meaningless text.
  return "accepted";
}

// Size is checked before layout: the 50-row one-channel frame is wrong in both ways and is
// reported as a size error, without reaching OpenCV. The frames that have the right size but the
// wrong layout get as far as the conversion, and their expected message is produced at run time by
// the same call, so it follows the installed OpenCV.
TEST(SequenceDenoiseFacade, AFrameOfAnotherLayoutIsAnExceptionAndOfAnotherSizeIsRefused) {
  const cv::Mat bgr = Bgr(64, 48, 0);
  cv::Mat bgra, bgr16;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  bgr.convertTo(bgr16, CV_16U, 257.0);
  const cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(90));
  const cv::Mat yuv = denoise_test::UniformYuv(64, 48, 90);
  struct Case {
    const char* what;
    ePixelFormat format;
    cv::Mat good;  // the stream's frames
    cv::Mat odd;   // sent as the second frame
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"one channel into BGR24", BGR24, bgr, grey, kErrException,
       RefusedConversion(grey, cv::COLOR_BGR2YUV_I420)},
      {"16-bit BGR into BGR24", BGR24, bgr, bgr16, kErrException,
       RefusedConversion(bgr16, cv::COLOR_BGR2YUV_I420)},
      {"one channel into BGRA32", BGRA32, bgra, grey, kErrException,
       RefusedConversion(grey, cv::COLOR_BGRA2YUV_I420)},
      {"wider BGR24", BGR24, bgr, Bgr(66, 48, 0), kErrInvalidParam,
       "frame size != the initialised size"},
      {"taller BGR24 of one channel", BGR24, bgr, cv::Mat(50, 64, CV_8UC1, cv::Scalar(90)),
       kErrInvalidParam, "frame size != the initialised size"},
      {"shorter I420", YUV420, yuv, denoise_test::UniformYuv(64, 46, 90), kErrInvalidParam,
       "frame size != the initialised size"},
  };
  // METAL can be opened here because a CPU implementation of the Metal device is installed first;
  // it is removed again once all cases have run.
  MTLInstallCPUDevices();
  for (const Case& c : cases) {
    for (eComputeType type : {CPU, METAL}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(type);
      ASSERT_NE(c.message, "accepted");
      sequenceDenoise d;
      ASSERT_EQ(d.open(type).code, 0);
      ASSERT_EQ(d.setPixelFormat(c.format).code, 0);
      std::vector<cv::Mat> out, all;
      ASSERT_EQ(d.denoiseVideoFrame(c.good, out).code, kErrEagain);
      aError err;
      const std::string log = CapturedLog([&] { err = d.denoiseVideoFrame(c.odd, out); });
      EXPECT_EQ(err.code, c.code);
      EXPECT_EQ(err.message, c.message);
      // The two sides are compared as booleans: the exception line must appear for an exception
      // and must be absent for a plain refusal.
      EXPECT_EQ(Contains(log, "lumo: exception:" + c.message), c.code == kErrException) << log;
      EXPECT_TRUE(out.empty());
      // The stream is still the initialised one: the odd frame was not queued, the rest all come
      // back, and no frame started it again.
      for (int k = 1; k < 9; ++k) {
        // The good frame sent earlier counts as number 0, so k = 6 supplies the seventh and gives
        // the first output, and k = 8 ends the stream. Had the odd frame been queued, output would
        // begin one call sooner, at k = 5.
        err = d.denoiseVideoFrame(k < 8 ? c.good : cv::Mat(), out);
        ASSERT_EQ(err.code, k < 6 ? kErrEagain : 0) << k;
        all.insert(all.end(), out.begin(), out.end());
      }
      ASSERT_EQ(all.size(), 8u);
      for (const cv::Mat& frame : all) EXPECT_LE(cv::norm(frame, c.good, cv::NORM_INF), 12.0);
    }
  }
  MTLRemoveCPUDevices();
}

TEST(SequenceDenoiseFacade, ClearsTheOutputListAndDeliversEveryFrameInOrder) {
  sequenceDenoise d;
  ASSERT_EQ(d.open(CPU).code, 0);
  ASSERT_EQ(d.setPixelFormat(YUV420).code, 0);
  // The list starts with two stale entries. Unlike the back ends, which append, the facade empties
  // it on every call, so the results are gathered in a separate list.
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

// Seven frames just fill the window, and the total is checked without regard to how the back end
// splits it over calls. The comparison includes the alpha channel, so the opaque alpha lost in
// I420 has to be restored on output.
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
