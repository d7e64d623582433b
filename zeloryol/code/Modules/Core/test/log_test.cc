/*
 * Checks logging, assertion reports, stack dumps, reference counting and memory copying by their
 * visible results. Text printed without a logger is captured from standard output. Whatever aborts
 * or registers a real logger runs in a child process, so the parent stays without one and the
 * no-logger tests keep their meaning.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/Log.h"
#include "Core/Memory.h"
#include "test_util.h"

namespace {

using Oryol::Log;

class RecordingLogger : public Oryol::Logger {
 public:
  struct Line {
    int level;
    std::string text;
  };
  // Text beyond 255 characters is cut by vsnprintf, which still terminates the buffer.
  void VPrint(int level, const char* fmt, va_list args) override {
    char buf[256];
    vsnprintf(buf, sizeof(buf), fmt, args);
    lines.push_back({level, buf});
  }
  // Joins the parts as "cond|<null>|12". The null check matters because a std::string can't be
  // built from a null pointer.
  void AssertMsg(const char* cond, const char* msg, const char*, int line, const char*) override {
    asserts.push_back(std::string(cond) + "|" + (msg ? msg : "<null>") + "|" +
                      std::to_string(line));
  }
  std::vector<Line> lines;
  std::vector<std::string> asserts;
};

TEST(LogTest, WithoutLoggerPrintsExactlyTheFormattedText) {
  Log::AddLogger(Oryol::Ptr<Oryol::Logger>());  // empty: changes nothing
  testing::internal::CaptureStdout();
  Log::Info("a %d %s\n", 7, "x");
  // No newline is added for the caller, so "w" and "e\n" come out joined as "we\n".
  Log::Warn("w");
  Log::Error("e\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a 7 x\nwe\n");
}

TEST(LogTest, AssertionWithoutLoggerReportsNoneAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        oryol_test::StdoutToStderr();
        o_assert(1 + 1 == 3);
      },
      "\n\n\\*\\*\\* ORYOL ASSERT: 1 \\+ 1 == 3\n  msg=none\n  file=.*log_test.cc\n  "
      "line=[0-9]+\n  func=.*TestBody.*\n  callstack:\n.+");
}

// Expectations failing in the child would not reach the parent, so the checks are folded into the
// exit code. The reference count of 2 is held plus the reference kept by the registration.
TEST(LogTest, LoggersGetEveryLineAndTheNullMessage) {
  // Registering is for the life of the process: keep it inside a child.
  EXPECT_EXIT(
      {
        auto* logger = Oryol::Memory::New<RecordingLogger>();
        Oryol::Ptr<Oryol::Logger> held(logger);
        Log::AddLogger(held);
        Log::Info("i %d\n", 1);
        Log::Warn("w\n");
        Log::Error("e\n");
        Log::AssertMsg("cond", nullptr, "file.cc", 12, "void f()");
        const bool ok = logger->lines.size() == 3 && logger->lines[0].level == 3 &&
                        logger->lines[0].text == "i 1\n" && logger->lines[1].level == 2 &&
                        logger->lines[2].level == 1 && logger->asserts.size() == 1 &&
                        logger->asserts[0] == "cond|<null>|12" && logger->GetRefCount() == 2;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StackTraceTest, DumpStaysInsideTheBuffer) {
  char one[1] = {'x'};
  Oryol::StackTrace::Dump(one, 1);
  EXPECT_EQ(one[0], 0);

  for (int size : {2, 17, 4096}) {
    // Eight guard bytes follow the size passed to Dump: for 17 the vector has 25, and indices 17
    // to 24 must still be '#'.
    std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
    Oryol::StackTrace::Dump(buf.data(), size);
    const size_t len = std::strlen(buf.data());
    EXPECT_LE(len, static_cast<size_t>(size - 1)) << size;
    EXPECT_GT(len, 0u) << size;
    for (size_t i = static_cast<size_t>(size); i < buf.size(); i++) EXPECT_EQ(buf[i], '#');
  }
  char big[4096];
  Oryol::StackTrace::Dump(big, sizeof(big));
  EXPECT_EQ(big[std::strlen(big) - 1], '\n');
}

struct Counted : Oryol::RefCounted {
  explicit Counted(int* destroyed) : destroyed(destroyed) {}
  ~Counted() override { ++*destroyed; }
  int* destroyed;
};

TEST(PtrTest, LastReleaseDestroysOnce) {
  int destroyed = 0;
  {
    Oryol::Ptr<Counted> a(Oryol::Memory::New<Counted>(&destroyed));
    Oryol::Ptr<Counted> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    // A move hands the reference over, so the count stays 2, now for a and c. After a.reset() only
    // c keeps the object alive until the block ends.
    Oryol::Ptr<Counted> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->GetRefCount(), 2);
    a.reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

// The argument order is the reverse of memcpy.
TEST(MemoryTest, CopyTakesTheSourceFirst) {
  const char src[4] = {'a', 'b', 'c', 'd'};
  char dst[4] = {};
  Oryol::Memory::Copy(src, dst, 4);
  EXPECT_EQ(std::string(dst, 4), "abcd");
}

}  // namespace
