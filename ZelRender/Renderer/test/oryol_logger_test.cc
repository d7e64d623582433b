/*
 * Checks what reaches stdout and stderr once the zelrender logger is installed behind Oryol's log
 * calls. Each test calls InitOryolLogger itself, so the tests can run alone or in any order, and
 * repeated installs must not duplicate output. Records are captured as text and compared with
 * literal prefixes, including the OryolLogger.cc:0031 and 0035 tags, so a change to those tags
 * fails the tests.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Core/Log.h"
#include "Renderer/OryolLogger.h"

namespace {

void Print(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Print(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Oryol::Log::vprint(level, fmt, args);
  va_end(args);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Eight threads race to install and a ninth call follows; a second registered logger would print
// the line twice and make the count 2.
TEST(OryolLoggerTest, ConcurrentInstallsRegisterOneLogger) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) threads.emplace_back([] { zelrender::InitOryolLogger(); });
  for (std::thread& t : threads) t.join();
  zelrender::InitOryolLogger();
  testing::internal::CaptureStdout();
  Oryol::Log::Info("only once %d\n", 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(out, "only once 1\n"), 1) << out;
}

TEST(OryolLoggerTest, LevelTable) {
  zelrender::InitOryolLogger();
  struct Case {
    int engineLevel;
    const char* letter;
    bool toStderr;
  };
  const Case cases[] = {{1, "E", true},  {2, "W", true},  {3, "I", false},
                        {4, "V", false}, {0, "I", false}, {9, "I", false}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Print(c.engineLevel, "level %d line\n", c.engineLevel);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string& record = c.toStderr ? err : out;
    const std::regex head(std::string(" ") + c.letter + " OryolLogger.cc:0031:  level " +
                          std::to_string(c.engineLevel) + " line\n");
    EXPECT_TRUE(std::regex_search(record, head)) << c.engineLevel << ": " << record;
    // Counting over both streams also catches a record copied to the other one.
    EXPECT_EQ(Count(out + err, "line\n"), 1) << c.engineLevel;
  }
}

TEST(OryolLoggerTest, AssertionRecord) {
  zelrender::InitOryolLogger();
  zelrender::OryolLogger logger;
  logger.addRef();  // on the stack: never destroyed through its count
  testing::internal::CaptureStderr();
  // A null condition, file or function prints as "null", but a null message prints as nothing,
  // hence "fail: . [null#97 null]".
  logger.AssertMsg(nullptr, nullptr, nullptr, 97, nullptr);
  logger.AssertMsg("ms >= 0", "why", "a/b.cc", 12, "void f(int)");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" E OryolLogger.cc:0035:  ASSERT null fail: . [null#97 null]\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("ASSERT ms >= 0 fail: why. [a/b.cc#12 void f(int)]\n"), std::string::npos);

  // The threadsafe style re-executes the test binary for the child, which runs this test again
  // from its start, install included, up to the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const int ms = -1;
        o_assert(ms >= 0);
      },
      " E OryolLogger.cc:0035:  ASSERT ms >= 0 fail: \\. \\[.*oryol_logger_test.cc#[0-9]+ "
      ".*TestBody\\(\\)\\]\n");
}

}  // namespace
