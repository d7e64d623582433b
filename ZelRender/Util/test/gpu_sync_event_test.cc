// The event over a scripted fence table: no GL context is needed, so this also runs under
// ThreadSanitizer.
#include "Util/GPUSyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Gfx/private/gl/glTable.h"

using Oryol::_priv::glt;
using Oryol::_priv::glTable;

namespace {

std::atomic<GLenum> waitResult{GL_ALREADY_SIGNALED};
std::atomic<int> fences{0};
std::atomic<int> waits{0};
std::atomic<int> deletes{0};
std::atomic<GLuint64> lastTimeoutNs{0};
int syncObject = 0;

GLsync APIENTRY FakeFenceSync(GLenum, GLbitfield) {
  fences++;
  return reinterpret_cast<GLsync>(&syncObject);
}
GLenum APIENTRY FakeClientWaitSync(GLsync, GLbitfield, GLuint64 timeoutNs) {
  waits++;
  lastTimeoutNs = timeoutNs;
  return waitResult.load();
}
void APIENTRY FakeDeleteSync(GLsync) { deletes++; }

class GPUSyncEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real = glt;
    fake.FenceSync = FakeFenceSync;
    fake.ClientWaitSync = FakeClientWaitSync;
    fake.DeleteSync = FakeDeleteSync;
    glt = &fake;
    waitResult = GL_ALREADY_SIGNALED;
    fences = 0;
    waits = 0;
    deletes = 0;
  }
  void TearDown() override { glt = real; }

  const glTable* real = nullptr;
  glTable fake;
};

TEST_F(GPUSyncEventTest, WithoutAFenceAWaitSucceedsAtOnce) {
  for (bool initiallySignaled : {true, false}) {
    SCOPED_TRACE(initiallySignaled);
    zelrender::GPUSyncEvent event(initiallySignaled);
    EXPECT_TRUE(event.WaitSubmitedDraw(0));
    EXPECT_TRUE(event.WaitSubmitedDraw(-1));
    EXPECT_TRUE(event.WaitSubmitedDraw(300));
    EXPECT_EQ(waits, 0);
  }
}

TEST_F(GPUSyncEventTest, WaitOutcomes) {
  struct Case {
    const char* what;
    GLenum glResult;
    bool expected;
    const char* stdoutText;  // V records
    const char* stderrText;  // E records
  };
  const Case cases[] = {
      {"condition satisfied", GL_CONDITION_SATISFIED, true, "", ""},
      {"already signalled", GL_ALREADY_SIGNALED, true, "", ""},
      {"time-out", GL_TIMEOUT_EXPIRED, false, "wait sync time out", ""},
      {"failure", GL_WAIT_FAILED, false, "", "wait sync failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waits = 0;
    waitResult = c.glResult;
    zelrender::GPUSyncEvent event(true);
    event.Singal(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool passed = event.WaitSubmitedDraw(300);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(passed, c.expected);
    EXPECT_EQ(waits, 1);
    EXPECT_NE(out.find(c.stdoutText), std::string::npos) << out;
    EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
    if (*c.stdoutText) {
      EXPECT_NE(out.find(" V "), std::string::npos) << out;
    }
    if (*c.stderrText) {
      EXPECT_NE(err.find(" E "), std::string::npos) << err;
    }
    // The fence is used up by the wait: the next one has nothing to wait on.
    EXPECT_TRUE(event.WaitSubmitedDraw(300));
    EXPECT_EQ(waits, 1);
  }
}

TEST_F(GPUSyncEventTest, TimeOuts) {
  struct Case {
    int32_t ms;
    GLuint64 atMostNs;
    GLuint64 atLeastNs;
  };
  const Case cases[] = {
      {0, 0, 0},                                  // a poll
      {-1, 60000000000ull, 60000000000ull},       // the longest wait
      {-500, 60000000000ull, 60000000000ull},
      {300, 300000000ull, 200000000ull},          // less the time taken for the lock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    zelrender::GPUSyncEvent event(false);
    event.Singal(nullptr);
    EXPECT_TRUE(event.WaitSubmitedDraw(c.ms));
    EXPECT_LE(lastTimeoutNs.load(), c.atMostNs);
    EXPECT_GE(lastTimeoutNs.load(), c.atLeastNs);
  }
}

TEST_F(GPUSyncEventTest, SignalClearsTheInitialStateAndReplacesAPendingFence) {
  zelrender::GPUSyncEvent event(true);
  event.Singal(nullptr);
  event.Singal(nullptr);
  EXPECT_EQ(fences, 2);
  EXPECT_EQ(deletes, 1);
  waitResult = GL_TIMEOUT_EXPIRED;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(event.WaitSubmitedDraw(0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(deletes, 2);
}

// The renderer signals while a release task waits: the fence is touched under the lock only.
TEST_F(GPUSyncEventTest, SignalAndWaitFromTwoThreads) {
  zelrender::GPUSyncEvent event(true);
  constexpr int kRounds = 2000;
  std::atomic<int> failed{0};
  std::thread waiter([&] {
    for (int i = 0; i < kRounds; i++) {
      if (!event.WaitSubmitedDraw(i % 2 == 0 ? 0 : 5)) failed++;
    }
  });
  for (int i = 0; i < kRounds; i++) event.Singal(nullptr);
  waiter.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(fences, kRounds);
  // Every fence is deleted once: replaced by the next signal, or used up by a wait.
  EXPECT_TRUE(event.WaitSubmitedDraw(0));
  EXPECT_EQ(deletes, fences);
}

}  // namespace
