#include "logging/llog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include "vlm_test/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string kHead = R"(\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]  )";

std::string HeadRegex(const std::string& letter, const std::string& place) {
  return kHead + std::to_string(getpid()) + " " + std::to_string(vlm::GetTid()) + " " + letter +
         " " + place + ":  ";
}

bool Matches(const std::string& text, const std::string& re) {
  return std::regex_match(text, std::regex(re));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LLogHead, PlaceIsBaseNameAndFourDigitLine) {
  struct Case {
    const char* file;
    int line;
    const char* place;
  };
  const Case cases[] = {
      {"/src/media/worker", 69, "worker:0069"},
      {"worker", 7, "worker:0007"},
      {"a/b/c.cc", 12345, "c.cc:12345"},
      {"dir/", 12, ":0012"},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    { vlm::LLogMessage(c.file, "fn", c.line, vlm::LOG_LEVEL_I).stream() << "x"; }
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(Matches(out, HeadRegex("I", c.place) + "x\n")) << c.file << " -> " << out;
  }
}

TEST(LLogHead, TimeTextHasMonthDayTimeAndThreeDigitMillis) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 15;
  tm.tm_hour = 12;
  tm.tm_min = 34;
  tm.tm_sec = 56;
  tm.tm_isdst = -1;
  const int64_t base = static_cast<int64_t>(mktime(&tm)) * 1000;
  EXPECT_EQ(vlm::FormatTimeStr(base + 789), "[06-15 12:34:56.789]");
  EXPECT_EQ(vlm::FormatTimeStr(base + 5), "[06-15 12:34:56.005]");
  EXPECT_EQ(vlm::FormatTimeStr(base), "[06-15 12:34:56.000]");
}

TEST(LLogStreams, InfoToStdoutWarningToStderrAndBothToFile) {
  vlm_test::TempDir dir("llog_test");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.File("previewer.log");
  ASSERT_FALSE(vlm::LLog::Instance().DupLogToFile(path, true));

  CaptureStdout();
  CaptureStderr();
  LLOG(V) << "verbose";
  LLOG(I) << "info " << 42;
  LLOG(W) << "avcodec open failed:";
  LLOG(E) << "a\nb";
  const std::string out = GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  const std::string file = ReadAll(path);

  const std::string place = R"(llog_test\.cc:\d{4})";
  EXPECT_TRUE(Matches(out, HeadRegex("V", place) + "verbose\n" + HeadRegex("I", place) +
                               "info 42\n"))
      << out;
  EXPECT_TRUE(Matches(err, HeadRegex("W", place) + "avcodec open failed:\n" +
                               HeadRegex("E", place) + "a\nb\n"))
      << err;
  // The file has every record, byte for byte as the console streams got them.
  EXPECT_NE(file.find(out), std::string::npos);
  EXPECT_NE(file.find(err), std::string::npos);
  EXPECT_EQ(file.size(), out.size() + err.size());

  // A record opened before the file existed reached only the console; reopening in append
  // mode keeps what is there.
  ASSERT_FALSE(vlm::LLog::Instance().DupLogToFile(path, true));
  CaptureStdout();
  LLOG(I) << "again";
  const std::string again = GetCapturedStdout();
  EXPECT_EQ(ReadAll(path), file + again);
}

TEST(LLogStreams, OpenFailureIsReportedOnStderrAndReturnsTrue) {
  CaptureStderr();
  EXPECT_TRUE(vlm::LLog::Instance().DupLogToFile("/nonexistent-dir/x/log.txt", true));
  EXPECT_EQ(GetCapturedStderr(), " open log file err........\n");
  // Logging goes on to the console.
  CaptureStdout();
  LLOG(I) << "still here";
  EXPECT_NE(GetCapturedStdout().find("still here"), std::string::npos);
}

TEST(LLogStreams, GuardedFormBuildsNothingBelowThreshold) {
  int evaluated = 0;
  auto expensive = [&] {
    ++evaluated;
    return "value";
  };
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_W;
  CaptureStdout();
  LLOG_IF_ON(I) << expensive();
  LLOG(I) << "plain form is dropped too";
  const std::string out = GetCapturedStdout();
  vlm::Configuration::GetInstance().minLevel = 0;
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(out, "");
  CaptureStdout();
  LLOG_IF_ON(I) << expensive();
  EXPECT_NE(GetCapturedStdout().find("value"), std::string::npos);
  EXPECT_EQ(evaluated, 1);
}

TEST(LLogCheckDeathTest, FailedCheckWritesBracketedTextThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<int> jobs_{1};
  EXPECT_DEATH(LCHECK(jobs_.empty()) << " more",
               R"(E llog_test\.cc:[0-9]{4}:  \[Check failed \(jobs_\.empty\(\)\) llog_test\.cc:[0-9]+\] more)");
}

TEST(LLogCheckDeathTest, ComparisonChecksPrintBothValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int maxThreadCount_ = 0;
  EXPECT_DEATH(LCHECK_OP(maxThreadCount_, 0, >),
               R"(\[Check failed \(CHECK_OP\(maxThreadCount_ , 0, >\)\) llog_test\.cc:[0-9]+\] \(0 , 0\))");
  const unsigned char* output = nullptr;
  EXPECT_DEATH(LCHECK_NE(output, nullptr),
               R"(\[Check failed \(CHECK_NE\(output , nullptr\)\) llog_test\.cc:[0-9]+\] \(null , null\))");
}

TEST(LLogCheck, PassingChecksEvaluateOperandsOnceAndWriteNothing) {
  int calls = 0;
  auto next = [&] { return ++calls; };
  CaptureStderr();
  LCHECK(next() == 1);
  LCHECK_EQ(next(), 2);
  LCHECK_OP(next(), 0, >);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(calls, 3);
}

TEST(WriteCStringOrNull, TextAsItIsAndNullAsWord) {
  std::ostringstream os;
  vlm::WriteCStringOrNull(os, "what") << ";";
  vlm::WriteCStringOrNull(os, nullptr) << ";";
  vlm::WriteCStringOrNull(os, "");
  EXPECT_EQ(os.str(), "what;null;");
}

TEST(StringPrintf, OnePassAndTwoPassLengths) {
  for (size_t n : {0u, 1u, 1023u, 1024u, 5000u}) {
    const std::string s(n, 'x');
    EXPECT_EQ(vlm::StringPrintf("%s", s.c_str()), s) << n;
  }
  EXPECT_EQ(vlm::StringPrintf("%d-%s-%.2f", 7, "q", 1.5), "7-q-1.50");
}

TEST(STLog, WarningsOfDescriptorOneGoToStderrWithDefaultTag) {
  CaptureStderr();
  CaptureStdout();
  vlm::Log.w(nullptr, "unknown level %d", 77);
  vlm::Log.output("ffmpeg", "I", "info line");
  const std::string err = GetCapturedStderr();
  const std::string out = GetCapturedStdout();
  EXPECT_TRUE(Matches(err, HeadRegex("W", "vlm") + "unknown level 77\n")) << err;
  EXPECT_TRUE(Matches(out, HeadRegex("I", "ffmpeg") + "info line\n")) << out;
}

TEST(STLog, OverlongLineIsCutTo1023Bytes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  vlm::STLog log(fds[1]);
  const std::string text(3000, 'y');
  log.output("tag", "I", text.c_str());
  close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got.size(), 1023u);
  EXPECT_NE(got.back(), '\n');
}

}  // namespace
