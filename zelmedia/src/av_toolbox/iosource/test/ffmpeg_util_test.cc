#include "iosource/ffmpeg_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

namespace vlm {
namespace {

using test::CountOf;
using test::LogCapture;

struct FakeContext {
  const AVClass* av_class;
};

const char* FakeItemName(void* /*ctx*/) { return "unit-ctx"; }

AVClass MakeClass(bool with_item_name) {
  AVClass c{};
  c.class_name = "FakeClass";
  c.item_name = with_item_name ? FakeItemName : nullptr;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}

// What one av_log call leaves in the program log.
std::string Emit(void* ctx, int av_level, const char* text) {
  LogCapture capture;
  av_log(ctx, av_level, "%s", text);
  return capture.Stop();
}

std::string Record(const char* letter, const std::string& text) {
  return std::string(" ") + letter + " ffmpeg:0000:  " + text + "\n";
}

class FFmpegLogBridge : public testing::Test {
 protected:
  void SetUp() override { SetLevel(FFmpegLogLevel::kWarn); }
  void TearDown() override { SetLevel(FFmpegLogLevel::kWarn); }
  static void SetLevel(FFmpegLogLevel level) {
    LogCapture quiet;
    SetFFmpegLogLevel(level);
  }
};

TEST_F(FFmpegLogBridge, PassesMessagesWeightedAboveTheLevelAtTheMatchingRecordLevel) {
  struct AvLevel {
    int value;
    int weight;  // 0: always passed on
    const char* letter;
  };
  const AvLevel av_levels[] = {
      {AV_LOG_FATAL, 0, "E"},   {AV_LOG_ERROR, 6, "E"}, {AV_LOG_WARNING, 5, "W"},
      {AV_LOG_INFO, 4, "I"},    {AV_LOG_VERBOSE, 3, "V"}, {AV_LOG_DEBUG, 2, "V"},
      {AV_LOG_TRACE, 1, "V"},
  };
  for (int level = 0; level <= 5; ++level) {
    SetLevel(static_cast<FFmpegLogLevel>(level));
    for (const AvLevel& av : av_levels) {
      const std::string text = "msg " + std::to_string(av.value) + "\n";
      const std::string out = Emit(nullptr, av.value, text.c_str());
      const bool passed = av.weight == 0 || av.weight > level;
      const std::string record = Record(av.letter, "null @ (nil) " + text);
      if (passed) {
        EXPECT_EQ(CountOf(out, record), 1u) << "level " << level << " av " << av.value << ": "
                                            << out;
      } else {
        EXPECT_EQ(out, "") << "level " << level << " av " << av.value;
      }
    }
  }
}

TEST_F(FFmpegLogBridge, PrefixNamesTheContext) {
  const AVClass named = MakeClass(true);
  const AVClass unnamed = MakeClass(false);
  FakeContext with_name{&named};
  FakeContext without_item_name{&unnamed};
  FakeContext without_class{nullptr};
  auto address = [](const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
  };
  struct Case {
    void* ctx;
    std::string prefix;
  };
  const Case cases[] = {
      {nullptr, "null @ (nil)"},
      {&with_name, "unit-ctx @ " + address(&with_name)},
      {&without_item_name, "null2 @ " + address(&without_item_name)},
      {&without_class, "null2 @ " + address(&without_class)},
  };
  for (const Case& c : cases) {
    const std::string out = Emit(c.ctx, AV_LOG_ERROR, "broken\n");
    EXPECT_NE(out.find(Record("E", c.prefix + " broken\n")), std::string::npos) << out;
  }
}

TEST_F(FFmpegLogBridge, EmptyMessageIsWrittenAsNull) {
  const std::string out = Emit(nullptr, AV_LOG_ERROR, "");
  EXPECT_NE(out.find(Record("E", "null @ (nil) null")), std::string::npos) << out;
}

TEST_F(FFmpegLogBridge, UnknownLevelsWarnAndPassAtInfoUnlessHighAndQuiet) {
  struct Case {
    FFmpegLogLevel level;
    int av_level;
    bool logged;
  };
  const Case cases[] = {
      {FFmpegLogLevel::kWarn, AV_LOG_PANIC, true},  {FFmpegLogLevel::kError, -8, true},
      {FFmpegLogLevel::kWarn, 20, true},            {FFmpegLogLevel::kWarn, 70, false},
      {FFmpegLogLevel::kVerbose, 65, false},        {FFmpegLogLevel::kDebug, 70, true},
      {FFmpegLogLevel::kTrace, 300, true},
  };
  for (const Case& c : cases) {
    SetLevel(c.level);
    const std::string out = Emit(nullptr, c.av_level, "odd\n");
    if (c.logged) {
      EXPECT_NE(out.find("W ffmpeg:  unknown ffmpeg log level: " + std::to_string(c.av_level) +
                         "\n"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(Record("I", "null @ (nil) odd\n")), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "") << c.av_level;
    }
  }
}

TEST(FFmpegLogLevelNames, PrintTheSixNames) {
  const std::pair<int, const char*> cases[] = {{0, "TRACE"}, {1, "DEBUG"}, {2, "VERBOSE"},
                                               {3, "INFO"},  {4, "WARN"},  {5, "ERROR"},
                                               {9, "9"}};
  for (const auto& [value, name] : cases) {
    std::ostringstream os;
    os << static_cast<FFmpegLogLevel>(value);
    EXPECT_EQ(os.str(), name);
  }
}

TEST_F(FFmpegLogBridge, SetLevelLogsItsNameAndTheCEntryClampsOutsideValues) {
  struct Case {
    int value;
    const char* name;
    bool warning_passes;
  };
  const Case cases[] = {{99, "ERROR", false}, {-4, "TRACE", true}, {2, "VERBOSE", true},
                        {5, "ERROR", false},  {4, "WARN", true}};
  for (const Case& c : cases) {
    LogCapture capture;
    SetFFmpegDebugLogC(c.value);
    const std::string out = capture.Stop();
    EXPECT_NE(out.find(std::string("set ffmpeg lovel: ") + c.name + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(Emit(nullptr, AV_LOG_WARNING, "w\n").empty(), !c.warning_passes) << c.value;
    EXPECT_FALSE(Emit(nullptr, AV_LOG_ERROR, "e\n").empty()) << c.value;
  }
}

// A process of its own, so that no earlier test has initialised FFmpeg already.
TEST(FFmpegInitDeathTest, InitialisesOnceAtWarnLevel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        InitFFmpeg();
        InitFFmpeg();
        const std::string out = testing::internal::GetCapturedStdout();
        const bool once = CountOf(out, "ffmpeg init\n") == 1;
        const bool warn = CountOf(out, "set ffmpeg lovel: WARN\n") == 1;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        av_log(nullptr, AV_LOG_INFO, "info\n");
        av_log(nullptr, AV_LOG_WARNING, "warning\n");
        const std::string logged =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        const bool filtered =
            logged.find("info") == std::string::npos && logged.find("warning") != std::string::npos;
        std::_Exit(once && warn && filtered ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vlm
