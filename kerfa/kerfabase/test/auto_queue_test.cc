/*
 * Exercises AutoQueue, whose worker thread calls a producer function ahead of demand and hands the
 * items out through Next. The tests follow the worker by counting producer calls, and hold it
 * inside a call with gates where the order of events matters. They cover filling and refilling,
 * the end of the stream by flag or by exception, and destruction while the worker is idle, busy or
 * not yet started.
 */
#include "kerfabase/auto_queue.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_util.h"

namespace {

using kerfa::AutoQueue;
using kerfa_test::Gate;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Counts producer calls and lets the test wait for a given count.
class CallCounter {
 public:
  int Bump() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    cond_.notify_all();
    return calls_;
  }
  void WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The comparison is >=, so a waiter that comes after the count was passed returns at once
    // instead of hanging.
    cond_.wait(lock, [&] { return calls_ >= n; });
  }
  int Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int calls_ = 0;
};

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one byte after each match, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AutoQueue, FillsToItsCapacityAndRefillsAfterNext) {
  struct Case {
    int capacity;
    bool startWithNext;
  };
  for (const Case c : {Case{4, false}, Case{1, true}}) {
    SCOPED_TRACE(c.capacity);
    // Declared before the queue, so it is destroyed after it and outlives the worker that bumps
    // it.
    CallCounter counter;
    auto queue = std::make_shared<AutoQueue<int>>(c.capacity, [&](bool*) { return counter.Bump(); });
    if (c.startWithNext) {
      EXPECT_EQ(queue->Next(), 1);
    } else {
      queue->Start();
      queue->Start();  // a second start does nothing
    }
    // Without the early Next, capacity 4 is full after 4 calls. With it, item 1 has already left,
    // so capacity 1 is full after 2 calls and the following Next returns 2.
    const int filled = c.capacity + (c.startWithNext ? 1 : 0);
    counter.WaitFor(filled);
    // The worker now waits for room: nothing but Next can make it call again.
    EXPECT_EQ(counter.Get(), filled);
    const int next = queue->Next();
    EXPECT_EQ(next, c.startWithNext ? 2 : 1);
    counter.WaitFor(filled + 1);
    EXPECT_EQ(counter.Get(), filled + 1);
  }
}

TEST(AutoQueue, ProducerEndsTheStream) {
  int calls = 0;
  AutoQueue<int> queue(2, [&](bool* finished) {
    ++calls;
    *finished = calls == 3;
    return calls * 10;
  });
  EXPECT_EQ(queue.Next(), 10);
  EXPECT_EQ(queue.Next(), 20);
  EXPECT_EQ(queue.Next(), 30);
  EXPECT_EQ(calls, 3) << "never called after the last item";
}

TEST(AutoQueueDeathTest, NextAfterTheLastItemIsAFailedCheck) {
  // The threadsafe style runs the death test in a freshly executed process, which matters here
  // because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        int calls = 0;
        AutoQueue<int> queue(4, [&](bool* finished) {
          *finished = ++calls == 3;
          return calls;
        });
        for (int i = 0; i < 4; ++i) queue.Next();
      },
      "Check failed \\(!lastOneConsumed_\\)");
}

TEST(AutoQueue, NeverStartedMakesNoThread) {
  // Taken before the queue exists, so a thread made by the constructor would show as a difference.
  const int baseline = kerfa_test::BaselineThreadCount();
  bool called = false;
  {
    AutoQueue<int> queue(4, [&](bool*) {
      called = true;
      return 0;
    });
    EXPECT_EQ(kerfa_test::ThreadCount(), baseline);
  }
  EXPECT_FALSE(called);
}

TEST(AutoQueue, DestructionWaitsForARunningProducerCall) {
  Gate inCall, release;
  // Hands out finishing ranks: a destructor that waits gives callReturned 1 and destroyed 2, one
  // that returns early gives the reverse and fails the comparison.
  std::atomic<int> order{0};
  std::atomic<int> callReturned{0}, destroyed{0};
  auto queue = std::make_shared<AutoQueue<int>>(4, [&](bool*) {
    inCall.Open();
    release.Wait();
    callReturned = ++order;
    return 1;
  });
  queue->Start();
  inCall.Wait();
  std::atomic<long> tid{0};
  std::thread destroyer([&] {
    tid = static_cast<long>(syscall(SYS_gettid));
    queue.reset();
    destroyed = ++order;
  });
  // Goes on once the destroyer sleeps ('S'), or once it has finished. The second way out lets an
  // early return reach the comparison below instead of running out this wait. A tid of 0 means the
  // thread has not published its id yet.
  ASSERT_TRUE(kerfa_test::Eventually([&] {
    return destroyed != 0 || (tid != 0 && kerfa_test::ThreadState(tid) == 'S');
  }));
  release.Open();
  destroyer.join();
  EXPECT_LT(callReturned.load(), destroyed.load()) << "the destructor joined the running call";
}

TEST(AutoQueue, DestructionEndsAWaitForRoom) {
  CallCounter counter;
  {
    AutoQueue<int> queue(1, [&](bool*) { return counter.Bump(); });
    queue.Start();
    counter.WaitFor(1);
  }  // the worker waits for room; destruction wakes and joins it
  EXPECT_EQ(counter.Get(), 1);
}

TEST(AutoQueue, ThrowingProducerEndsTheStreamWithADefaultItem) {
  int calls = 0;
  CaptureStderr();
  {
    AutoQueue<std::shared_ptr<int>> queue(4, [&](bool*) {
      if (++calls == 2) throw std::runtime_error("demuxer vanished");
      return std::make_shared<int>(calls);
    });
    auto first = queue.Next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(queue.Next(), nullptr) << "the last item is a default one";
  }
  const std::string err = GetCapturedStderr();
  // Read after the scope has destroyed the queue, so the worker can neither call again nor log any
  // more.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(CountOf(err, "demuxer vanished"), 1) << err;
  EXPECT_NE(err.find(" E "), std::string::npos) << err;
}

}  // namespace
