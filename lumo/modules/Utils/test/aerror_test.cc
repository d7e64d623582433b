/*
 * Checks the error value, the guard macros, the exception wrapper, the printed enumeration names
 * and the binary file opener through what they return and what they write to stderr. The guard
 * tests drive a small sample operation, and the exception tests pass throwing callables through
 * one wrapper. Log checks put the call between CaptureStderr and GetCapturedStderr, and each
 * capture must be ended before the next one starts.
 */
#include "Utils/aerror.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <opencv2/core.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "Utils/file_utils.h"
#include "Utils/lumo_types.h"
#include "vlm_test/test_support.h"

namespace lumo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(AError, ToStringPutsTheCodeWordBeforeTheMessage) {
  struct Case {
    int code;
    const char* text;
  };
  // The last two rows have no code word of their own: a listed -999 and a stray 7 both print as
  // unknown, with the number kept.
  const Case cases[] = {
      {0, "0:ok abc"},
      {-2, "-2:not implement abc"},
      {-3, "-3:unspport abc"},
      {-4, "-4:exception abc"},
      {-5, "-5:canceled abc"},
      {-10, "-10:invalid param abc"},
      {-11, "-11:uninited abc"},
      {-20, "-20:eagain abc"},
      {-21, "-21:eof abc"},
      {-30, "-30:metal error abc"},
      {-40, "-40:opencl2 error abc"},
      {-50, "-50:opengl error abc"},
      {-60, "-60:vulkan error abc"},
      {-80, "-80:opencv error abc"},
      {-999, "-999:unknown abc"},
      {7, "7:unknown abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aError(c.code, "abc", "lumo").toString(), c.text) << c.code;
  }
  // The space after the code word stays even when the message is empty.
  EXPECT_EQ(aError(0, "", "lumo").toString(), "0:ok ");
}

TEST(AError, DefaultIsSuccessOfLumoAndModuleIsNeverPrinted) {
  const aError ok;
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.message, "");
  EXPECT_EQ(ok.module, "lumo");

  const aError a(-10, "x", "lumo"), b(-10, "x", "other");
  EXPECT_EQ(a.toString(), b.toString());
  std::ostringstream os;
  os << b;
  EXPECT_EQ(os.str(), "-10:invalid param x");
}

TEST(Enumerations, PrintedNames) {
  const char* compute[] = {"unknown", "cpu",    "simd",   "metal",  "opencl",
                           "cuda",    "opengl", "vulkan", "unknown"};
  // 0 and 8 lie one step outside the enumerators at either end, so both must give the fallback.
  for (int v = 0; v <= 8; ++v) {
    std::ostringstream os;
    os << static_cast<eComputeType>(v);
    EXPECT_EQ(os.str(), compute[v]) << v;
  }
  const char* formats[] = {"UNKNOWN", "RGB24", "BGR24", "BGRA32", "RGBA32", "YUV444",
                           "YUV420",  "YV12",  "NV12",  "NV21",   "GRAY",   "UNKNOWN"};
  for (int v = 0; v <= 11; ++v) {
    EXPECT_EQ(PixelFormat2Str(static_cast<ePixelFormat>(v)), formats[v]) << v;
  }
  EXPECT_EQ(PixelFormat2Str(static_cast<ePixelFormat>(-1)), "UNKNOWN");
}

// A guarded operation the way every lumo operation writes one.
aError Resize(int width, const aError& nested) {
  // Each macro returns from Resize when it fires, so the order decides which error wins. Width 0
  // yields the condition's own text, while 101 passes here and yields the given text instead.
  LUMO_GUARD(width <= 0, kErrInvalidParam);
  LUMO_GUARD_TEXT(width > 100, kErrUnsupport, "too wide");
  LUMO_RETURN_IF_ERROR(nested);
  return aError();
}

TEST(GuardConvention, FailedGuardLogsOperationAndConditionAndReturnsTheCondition) {
  CaptureStderr();
  const aError err = Resize(0, aError());
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(err.code, -10);
  EXPECT_EQ(err.message, "width <= 0");
  EXPECT_EQ(err.module, "lumo");
  // The record carries the level letter and the file name without its directory.
  EXPECT_NE(log.find(" E aerror_test.cc:"), std::string::npos) << log;
  EXPECT_NE(log.find("lumo: Resize: width <= 0\n"), std::string::npos) << log;

  CaptureStderr();
  const aError wide = Resize(101, aError());
  EXPECT_NE(GetCapturedStderr().find("lumo: Resize: too wide\n"), std::string::npos);
  EXPECT_EQ(wide.code, -3);
  EXPECT_EQ(wide.message, "too wide");
}

TEST(GuardConvention, NestedFailureIsLoggedOnceAndReturnedUnchanged) {
  CaptureStderr();
  // Width 5 passes both guards, so the nested error is the only one that can be returned.
  const aError err = Resize(5, aError(-30, "no device", "metal"));
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(err.code, -30);
  EXPECT_EQ(err.message, "no device");
  EXPECT_EQ(err.module, "metal");
  EXPECT_NE(log.find("lumo: -30:metal error no device\n"), std::string::npos) << log;

  CaptureStderr();
  EXPECT_EQ(Resize(5, aError()).code, 0);
  // A call that succeeds must write nothing at all.
  EXPECT_EQ(GetCapturedStderr(), "");
}

template <typename Throw>
aError Caught(Throw thrower) {
  // The success value is returned only if the callable does not throw, so a thrower that fails to
  // throw shows up as code 0.
  return CatchAll([&]() -> aError {
    thrower();
    return aError();
  });
}

TEST(GuardConvention, CaughtExceptionsBecomeCodes) {
  struct Case {
    std::function<void()> thrower;
    int code;
    std::string message;
    std::string log;
  };
  // std::system_error is also a std::runtime_error, and cv::Exception is also a std::exception, so
  // rows one and four hold only if the specific types are caught before the general one.
  const Case cases[] = {
      {[] { throw std::system_error(std::make_error_code(std::errc::io_error), "disk"); }, -4,
       "system_error", "lumo: system_error:disk"},
      {[] { throw std::runtime_error("boom"); }, -4, "boom", "lumo: exception:boom"},
      {[] { throw 42; }, -4, "unknown", "lumo: exception:unknown"},
      {[] { CV_Error(cv::Error::StsBadArg, "bad thing"); }, -80, "", "lumo: opencv error:"},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    const aError err = Caught(c.thrower);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, c.code) << c.log;
    // An empty expectation means the text is not compared here; the OpenCV message is examined
    // after the loop.
    if (!c.message.empty()) {
      EXPECT_EQ(err.message, c.message);
    }
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
  // The OpenCV message is its one-line text.
  CaptureStderr();
  const aError cv_err = Caught([] { CV_Error(cv::Error::StsBadArg, "bad thing"); });
  // The text is dropped; the call is needed to end the capture.
  GetCapturedStderr();
  EXPECT_NE(cv_err.message.find("bad thing"), std::string::npos) << cv_err.message;
  EXPECT_NE(cv_err.message.back(), '\n');
}

class OpenBinaryFileTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
  vlm_test::TempDir tmp_{"lumo_utils"};
  // Members are initialised in declaration order, so this must stay below tmp_.
  const std::string dir_ = tmp_.path();
};

TEST_F(OpenBinaryFileTest, WritesAndReadsBack) {
  const std::string path = dir_ + "/data.bin";
  FILE* out = file_utils::OpenBinaryFile(path, true);
  ASSERT_NE(out, nullptr);
  // The zero byte and 0xff would expose text handling, and the explicit length is needed because
  // the string starts with a zero.
  ASSERT_EQ(std::fwrite("\x00\x01\xff", 1, 3, out), 3u);
  std::fclose(out);
  FILE* in = file_utils::OpenBinaryFileToRead(path);
  ASSERT_NE(in, nullptr);
  unsigned char buf[4] = {};
  // Asking for four bytes and getting three shows that nothing extra was written.
  EXPECT_EQ(std::fread(buf, 1, 4, in), 3u);
  EXPECT_EQ(buf[2], 0xff);
  std::fclose(in);
}

TEST_F(OpenBinaryFileTest, DirectoryOrMissingPathGivesNullAfterOneRecord) {
  // The directory passes fopen and is turned away by the fstat check; the missing file fails in
  // fopen itself. Both must end in the same record.
  for (const std::string& path : {dir_, dir_ + "/missing.bin"}) {
    CaptureStderr();
    EXPECT_EQ(file_utils::OpenBinaryFileToRead(path), nullptr) << path;
    const std::string log = GetCapturedStderr();
    const std::string tail = "lumo: can't open binary file to read " + path + "\n";
    // Without this stop, the subtraction below could wrap around on a short log.
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    // The first newline is also the last character, so there is exactly one line.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one record";
  }
  CaptureStderr();
  // Mode "wb" creates a file but not its parent directories, so this open fails.
  EXPECT_EQ(file_utils::OpenBinaryFile(dir_ + "/no/such/dir.bin", true), nullptr);
  EXPECT_NE(GetCapturedStderr().find("lumo: can't open binary file to write " + dir_),
            std::string::npos);
}

}  // namespace
}  // namespace lumo
