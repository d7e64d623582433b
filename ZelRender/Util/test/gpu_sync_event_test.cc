// The event over a scripted fence table: no GL context is needed, so this also runs under
// ThreadSanitizer.
#include "Util/GPUSyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Gfx/private/gl/glTable.h"
#include "Util/GPULimits.h"
#include "vlm_test/log_capture.h"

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

// The scripted table stands for a current context; a test turns it off to play a worker.
std::atomic<bool> contextCurrent{true};
bool FakeHasContext() { return contextCurrent.load(); }

class GPUSyncEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real = glt;
    fake.FenceSync = FakeFenceSync;
    fake.ClientWaitSync = FakeClientWaitSync;
    fake.DeleteSync = FakeDeleteSync;
    glt = &fake;
    zelrender::GPUSyncEvent::SetContextProbe(&FakeHasContext);
    contextCurrent = true;
    waitResult = GL_ALREADY_SIGNALED;
    fences = 0;
    waits = 0;
    deletes = 0;
  }
  void TearDown() override {
    zelrender::GPUSyncEvent::SetContextProbe(nullptr);
    glt = real;
  }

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
    bool fenceKept;          // the next wait asks the GPU again
  };
  const Case cases[] = {
      {"condition satisfied", GL_CONDITION_SATISFIED, true, "", "", false},
      {"already signalled", GL_ALREADY_SIGNALED, true, "", "", false},
      {"time-out", GL_TIMEOUT_EXPIRED, false, "wait sync time out", "", true},
      {"failure", GL_WAIT_FAILED, false, "", "wait sync failed", false},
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
    // A passed or failed fence is used up: the next wait has nothing to wait on. A timed-out
    // one may still be pending on the GPU, so the next wait asks again.
    waitResult = GL_ALREADY_SIGNALED;
    EXPECT_TRUE(event.WaitSubmitedDraw(300));
    EXPECT_EQ(waits, c.fenceKept ? 2 : 1);
    EXPECT_TRUE(event.WaitSubmitedDraw(300));
    EXPECT_EQ(waits, c.fenceKept ? 2 : 1);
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
  EXPECT_EQ(deletes, 1);  // kept for the next wait
  event.Singal(nullptr);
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

// Wait first waits for a fence to be submitted; the flag and the time-out decide without one.
TEST_F(GPUSyncEventTest, WaitWithoutAFence) {
  struct Case {
    const char* what;
    bool initiallySignaled;
    int32_t ms;
    bool expected;
    const char* log;
  };
  const Case cases[] = {
      {"signalled, no limit", true, -1, true, ""},
      {"signalled, poll", true, 0, true, ""},
      {"not signalled, poll", false, 0, false, "wait finish false"},
      {"not signalled, 100 ms", false, 100, false, "wait finish false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zelrender::GPUSyncEvent event(c.initiallySignaled);
    bool passed = false;
    const auto start = std::chrono::steady_clock::now();
    const std::string log = vlm_test::CapturedLog([&] { passed = event.Wait(c.ms); });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(passed, c.expected);
    EXPECT_TRUE(vlm_test::Contains(log, c.log)) << log;
    EXPECT_GE(elapsed, std::chrono::milliseconds(c.ms > 0 ? c.ms : 0));
    EXPECT_EQ(waits, 0);
    // The flag is cleared by the first wait: nothing is left to pass a second poll.
    const std::string second = vlm_test::CapturedLog([&] { EXPECT_FALSE(event.Wait(0)); });
    EXPECT_TRUE(vlm_test::Contains(second, "wait finish false")) << second;
    EXPECT_TRUE(event.WaitSubmitedDraw(-1));
  }
}

TEST_F(GPUSyncEventTest, WaitTimeOutsForTheGpu) {
  struct Case {
    int32_t ms;
    GLuint64 atMostNs;
    GLuint64 atLeastNs;
  };
  const Case cases[] = {
      {0, 0, 0},
      {-1, 60000000000ull, 60000000000ull},
      {100, 100000000ull, 1ull},  // what is left of the 100 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    zelrender::GPUSyncEvent event(false);
    event.Singal(nullptr);
    EXPECT_TRUE(event.Wait(c.ms));
    EXPECT_LE(lastTimeoutNs.load(), c.atMostNs);
    EXPECT_GE(lastTimeoutNs.load(), c.atLeastNs);
    // Consumed: a second Wait has no fence to wait for, a second WaitSubmitedDraw passes.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(event.Wait(0));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(event.WaitSubmitedDraw(0));
    EXPECT_EQ(waits, 1);
    waits = 0;
  }
}

// A poll while the GPU is busy must not make the next poll pass blindly.
TEST_F(GPUSyncEventTest, ATimedOutFenceStaysArmedUntilItPasses) {
  zelrender::GPUSyncEvent event(true);
  event.Singal(nullptr);
  waitResult = GL_TIMEOUT_EXPIRED;
  for (int poll = 0; poll < 3; poll++) {
    SCOPED_TRACE(poll);
    const std::string log = vlm_test::CapturedLog([&] { EXPECT_FALSE(event.WaitSubmitedDraw(0)); });
    EXPECT_TRUE(vlm_test::Contains(log, "wait sync time out")) << log;
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(event.Wait(0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(waits, 4);
  EXPECT_EQ(deletes, 0);
  waitResult = GL_CONDITION_SATISFIED;
  EXPECT_TRUE(event.Wait(-1));
  EXPECT_EQ(waits, 5);
  EXPECT_EQ(deletes, 1);
}

// A release worker holds no GL context: no GL call, the failed outcome, the fence kept.
TEST_F(GPUSyncEventTest, AWaitWithoutAContextMakesNoGlCall) {
  zelrender::GPUSyncEvent event(false);
  event.Singal(nullptr);
  contextCurrent = false;
  for (int32_t ms : {0, 100, -1}) {
    SCOPED_TRACE(ms);
    const std::string log = vlm_test::CapturedLog([&] {
      EXPECT_FALSE(event.Wait(ms));
      EXPECT_FALSE(event.WaitSubmitedDraw(ms));
    });
    EXPECT_TRUE(vlm_test::Contains(log, " E ")) << log;
    EXPECT_TRUE(vlm_test::Contains(log, "wait sync failed")) << log;
  }
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(deletes, 0);
  // Nothing to ask the GPU: a signalled event passes without a context too.
  zelrender::GPUSyncEvent signaled(true);
  EXPECT_TRUE(signaled.Wait(-1));
  contextCurrent = true;
  EXPECT_TRUE(event.WaitSubmitedDraw(0));
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(deletes, 1);
}

// A waiter blocked for a fence is woken by Singal on another thread.
TEST_F(GPUSyncEventTest, SingalWakesABlockedWaiter) {
  for (int round = 0; round < 50; round++) {
    SCOPED_TRACE(round);
    zelrender::GPUSyncEvent event(false);
    std::atomic<bool> started{false};
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
      started = true;
      passed = event.Wait(-1);
    });
    while (!started) std::this_thread::yield();
    event.Singal(nullptr);
    waiter.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(lastTimeoutNs.load(), 60000000000ull);
  }
  EXPECT_EQ(fences, 50);
  EXPECT_EQ(deletes, 50);
}

// Without the engine's platform set-up there is no offscreen surface: no feature, no second
// probe.
TEST(GPULimitsTest, WithoutThePlatformSetUpEveryFeatureIsFalseForGood) {
  // Concurrent first callers wait for the one probe.
  std::vector<std::thread> callers;
  std::atomic<int> supported{0};
  for (int i = 0; i < 4; i++) {
    callers.emplace_back([&supported] {
      if (zelrender::GPULimits::IsFeatureSupport(Oryol::GfxFeature::YUVTarget)) supported++;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(supported, 0);
  for (int round = 0; round < 2; round++) {
    for (int code = 0; code <= 16; code++) {
      SCOPED_TRACE(code);
      EXPECT_FALSE(zelrender::GPULimits::IsFeatureSupport(Oryol::GfxFeature::Code(code)));
    }
  }
  EXPECT_EQ(zelrender::GPULimits::ProbeCount(), 1);
}

}  // namespace
