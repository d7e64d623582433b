/*
 * Checks error values from factory to printed form, and the scoped timer that logs when it is
 * destroyed. The error tests build an Error through each factory, then compare its fields or its
 * streamed text. The timer tests share one pattern: start a LogCapture, let a timer die in an
 * inner block, then examine what the capture collected.
 */
#include "iosource/media_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "iosource/performance_tracking.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vlm {
namespace {

std::string Print(const Error& error) {
  std::ostringstream os;
  os << error;
  return os.str();
}

TEST(MediaError, DomainsCarryTheConfiguredPrefix) {
  const std::string prefix = VLM_ERROR_DOMAIN_PREFIX;
  EXPECT_EQ(kFFmpegErrorDomain, prefix + ".kfx.avmedia");
  EXPECT_EQ(kAVDecoderErrorDomain, prefix + ".kfx.AVDecoder");
  EXPECT_EQ(kAVEncoderErrorDomain, prefix + ".kfx.AVEncoder");
  EXPECT_STREQ(VLM_ERROR_DOMAIN("Mine"), (prefix + ".kfx.Mine").c_str());
}

TEST(MediaError, AVErrorsDescribeTheCodeAndTheTextInBrackets) {
  struct Case {
    std::shared_ptr<Error> (*make)(int, const std::string&);
    const char* domain;
    int code;
    std::string text;
    std::string desc;
  };
  // Empty text leaves the brackets out altogether: AVERROR_EOF gives "End of file" with "" and
  // "End of file(read packet)" with "read packet".
  const Case cases[] = {
      {NewAVError, kFFmpegErrorDomain, AVERROR_EOF, "", "End of file"},
      {NewAVError, kFFmpegErrorDomain, AVERROR_EOF, "read packet", "End of file(read packet)"},
      {NewAVError, kFFmpegErrorDomain, AVERROR(EINVAL), "x", "Invalid argument(x)"},
      {NewAVDecoderError, kAVDecoderErrorDomain, AVERROR_EXIT, "",
       "Immediate exit requested"},
      {NewAVEncoderError, kAVEncoderErrorDomain, AVERROR(ENOMEM), "enc",
       "Cannot allocate memory(enc)"},
  };
  for (const Case& c : cases) {
    const auto error = c.make(c.code, c.text);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->domain, c.domain);
    EXPECT_EQ(error->desc, c.desc);
  }
}

TEST(MediaError, PrintsDomainCodeAndDescription) {
  // NewError takes no description, so the printed text ends right after "desc:".
  EXPECT_EQ(Print(*NewError(-3, kFFmpegErrorDomain)),
            std::string("domain:") + kFFmpegErrorDomain + ", code:-3, desc:");
  EXPECT_EQ(Print(*NewErrorWithDescription(42, kAVDecoderErrorDomain, "bad frame")),
            std::string("domain:") + kAVDecoderErrorDomain + ", code:42, desc:bad frame");
  EXPECT_EQ(Print(*NewAVError(AVERROR_EOF, "")),
            std::string("domain:") + kFFmpegErrorDomain + ", code:" +
                std::to_string(AVERROR_EOF) + ", desc:End of file");
}

TEST(MediaError, ErrorTextFitsSixtyThreeCharacters) {
  // The list mixes FFmpeg's own tags, errno values, a number with no message of its own and 0;
  // each must still give some text.
  for (int code : {AVERROR_EOF, AVERROR_EXIT, AVERROR(EAGAIN), AVERROR_INVALIDDATA,
                   AVERROR_HTTP_NOT_FOUND, -123456789, 0}) {
    const std::string text = FFmpegErrorToString(code);
    EXPECT_FALSE(text.empty()) << code;
    // 63 characters plus the terminator fill FFmpeg's 64-byte AV_ERROR_MAX_STRING_SIZE buffer.
    EXPECT_LE(text.size(), 63u) << code;
  }
  EXPECT_EQ(FFmpegErrorToString(AVERROR_EXIT), "Immediate exit requested");
}

TEST(PerformanceTracking, LogsWholeMillisecondsSinceStart) {
  test::LogCapture capture;
  {
    PerformanceTrackingObj timer("setup cache folder:/c");
    // Moving the start back 12700 microseconds avoids a sleep and tells truncation from rounding:
    // 12.7 ms must print as 12, not 13.
    timer.start = std::chrono::steady_clock::now() - std::chrono::microseconds(12700);
  }
  const std::string& out = capture.Stop();
  EXPECT_NE(out.find(" I "), std::string::npos) << out;
  EXPECT_NE(out.find("[setup cache folder:/c] in [12 ms]\n"), std::string::npos) << out;
}

TEST(PerformanceTracking, DisabledTimerLogsNothing) {
  test::LogCapture capture;
  {
    PerformanceTrackingObj timer("quiet");
    // The flag is set after construction, so it has to be read when the timer is destroyed.
    timer.disabled = true;
  }
  EXPECT_EQ(capture.Stop(), "");
}

}  // namespace
}  // namespace vlm
