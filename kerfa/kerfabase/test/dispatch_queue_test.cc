/*
 * Checks DispatchQueue and DispatchQueue2, which run added tasks one after another on a worker
 * thread. Most timing cases use one pattern: a first task waits on a Gate, the test adds tasks,
 * blocks a producer or destroys the queue while the worker is held, and then opens the gate.
 * EventLog, counters and the use count of a shared token then show which tasks ran, in what order,
 * and which were destroyed unrun. Two helpers carry the blocked-producer and destruction patterns,
 * so that both classes face the same checks.
 */
#include "kerfabase/dispatch_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <vector>

#include "logging/llog.h"
#include "test_util.h"

namespace {

using kerfa::DispatchQueue;
using kerfa::DispatchQueue2;
using kerfa_test::Gate;

// Events from tasks and producers, in the order they happened.
class EventLog {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can inspect it while other threads go on
    // adding.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(DispatchQueue, RunsTasksInOrderOnItsNamedThread) {
  struct Case {
    std::string name;
    std::string threadName;
  };
  // Linux keeps 15 characters of a thread name, so the 18 of "VideoQueueCallback" are cut to
  // "VideoQueueCallb". A new thread inherits its creator's name, so the empty case passes only
  // when the empty name is really set.
  for (const Case& c : {Case{"FormatClr", "FormatClr"},
                        Case{"VideoQueueCallback", "VideoQueueCallb"},
                        Case{"", ""}}) {
    DispatchQueue queue(0, c.name);
    // These locals need no lock: the queue's one worker writes them, and the test reads them after
    // WaitForAllFinished.
    std::vector<int> order;
    std::string name;
    uint64_t tid = 0;
    for (int i = 0; i < 100; ++i) {
      queue.AddAsyncTask([&, i] {
        order.push_back(i);
        name = CurrentThreadName();
        tid = vlm::GetTid();
      });
    }
    queue.WaitForAllFinished();
    EXPECT_TRUE(queue.IsFinished());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(name, c.threadName);
    EXPECT_NE(tid, vlm::GetTid());
  }

  DispatchQueue2 queue2(2, "DynamicStitcherWorker");
  Gate done;
  std::string name2;
  queue2.AddAsyncTask([&] {
    name2 = CurrentThreadName();
    done.Open();
  });
  done.Wait();
  EXPECT_EQ(name2, "DynamicStitcher");
}

TEST(DispatchQueue, UnboundedQueuesNeverBlock) {
  for (int maxSize : {0, -1}) {
    DispatchQueue queue(maxSize, "unbounded");
    Gate gate;
    std::atomic<int> ran{0};
    // Holds the worker, so the 200 tasks below pile up behind it. If 0 or -1 acted as a bound, an
    // add would wait for a gate that is opened only after the loop, and the test would hang.
    queue.AddAsyncTask([&] { gate.Wait(); });
    for (int i = 0; i < 200; ++i) queue.AddAsyncTask([&] { ++ran; });
    EXPECT_FALSE(queue.IsFinished());
    gate.Open();
    queue.WaitForAllFinished();
    EXPECT_EQ(ran.load(), 200);
  }
}

// With bound 1 the running task still counts: a second AddAsyncTask waits until it returns.
template <typename Queue>
void ExpectRunningTaskFillsBoundOfOne(Queue& queue) {
  EventLog log;
  Gate started, release, second;
  queue.AddAsyncTask([&] {
    started.Open();
    release.Wait();
    log.Add("first returns");
  });
  // From here on the first task is running and nothing is waiting, so if the next add blocks, it
  // is the running task that takes the room.
  started.Wait();
  std::atomic<long> producerTid{0};
  std::thread producer([&] {
    producerTid = static_cast<long>(vlm::GetTid());
    queue.AddAsyncTask([&] {
      log.Add("second runs");
      second.Open();
    });
    log.Add("second added");
  });
  ASSERT_TRUE(kerfa_test::Eventually([&] { return producerTid.load() != 0; }));
  // Opening the gate before the producer is really blocked would let the test pass without the
  // wait it is meant to prove.
  ASSERT_TRUE(kerfa_test::WaitUntilBlocked(producerTid.load()));
  EXPECT_TRUE(log.Get().empty()) << "the producer waits for room";
  release.Open();
  producer.join();
  // The second task uses this function's locals by reference, so the function must not return
  // before that task has opened its gate.
  second.Wait();
  const std::vector<std::string> events = log.Get();
  ASSERT_GE(events.size(), 2u);
  // Only the first place is fixed: once there is room, the worker may log "second runs" before or
  // after the producer logs "second added".
  EXPECT_EQ(events[0], "first returns");
}

TEST(DispatchQueue, BoundCountsTheRunningTask) {
  DispatchQueue queue(1, "bound1");
  ExpectRunningTaskFillsBoundOfOne(queue);
  queue.WaitForAllFinished();
}

TEST(DispatchQueue, WaitForAllFinished) {
  DispatchQueue queue(3, "wait");
  queue.WaitForAllFinished();  // idle: returns at once
  EXPECT_TRUE(queue.IsFinished());

  std::atomic<int> ran{0};
  Gate gate;
  queue.AddAsyncTask([&] {
    gate.Wait();
    ++ran;
  });
  // The held task and these two make exactly 3, the bound, so neither add blocks. One more would
  // wait for ever, since the gate is opened further down.
  queue.AddAsyncTask([&] { ++ran; });
  queue.AddAsyncTask([&] { ++ran; });
  EXPECT_FALSE(queue.IsFinished());
  // Opened from another thread so that WaitForAllFinished can begin while tasks are still pending;
  // the test holds whichever comes first.
  std::thread opener([&] { gate.Open(); });
  queue.WaitForAllFinished();
  EXPECT_EQ(ran.load(), 3);
  EXPECT_TRUE(queue.IsFinished());
  opener.join();
}

TEST(DispatchQueue, ManyProducersKeepTheirOwnOrder) {
  // With room for 3 tasks and 4 producers adding 800 in total, producers have to wait for room
  // again and again, which is where an order could get lost.
  DispatchQueue queue(3, "producers");
  const int kProducers = 4, kTasks = 200;
  // Sized up front and never resized, so the tasks can index it. The single worker does the
  // writing, and the test reads after the wait.
  std::vector<std::vector<int>> seen(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasks; ++i) queue.AddAsyncTask([&, p, i] { seen[p].push_back(i); });
    });
  }
  for (auto& t : producers) t.join();
  queue.WaitForAllFinished();
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(seen[p][i], i);
  }
}

// Runs `destroy` on a thread of its own and lets the running task return only once that
// thread waits in the destructor, so the worker sees the stop before it could take more.
void DestroyWhileRunning(Gate& release, const std::function<void()>& destroy) {
  std::atomic<long> tid{0};
  std::thread destroyer([&] {
    tid = static_cast<long>(vlm::GetTid());
    destroy();
  });
  ASSERT_TRUE(kerfa_test::Eventually([&] { return tid.load() != 0; }));
  ASSERT_TRUE(kerfa_test::WaitUntilBlocked(tid.load()));
  release.Open();
  destroyer.join();
}

TEST(DispatchQueue, DestructorDiscardsQueuedTasks) {
  auto queue = std::make_unique<DispatchQueue>(0, "discard");
  Gate started, release;
  std::atomic<int> ran{0};
  // Each queued task holds a copy, which makes 3 owners with this one. The count is back at 1 only
  // when both closures have been destroyed, whether they ran or not.
  auto token = std::make_shared<int>(0);
  queue->AddAsyncTask([&] {
    started.Open();
    release.Wait();
    ++ran;
  });
  // Adds 10 rather than 1, so a queued task that ran after all would show as 11 or 21 instead of
  // 1.
  queue->AddAsyncTask([&, token] { ran += 10; });
  queue->AddAsyncTask([&, token] { ran += 10; });
  started.Wait();
  DestroyWhileRunning(release, [&] { queue.reset(); });
  EXPECT_EQ(ran.load(), 1) << "only the running task finishes";
  EXPECT_EQ(token.use_count(), 1) << "queued tasks are destroyed";
}

TEST(DispatchQueue, ThrowingTaskDoesNotStopTheWorker) {
  DispatchQueue queue(0, "throws");
  bool after = false;
  // Capture starts before the throwing task is added, because the worker may log the exception at
  // once.
  testing::internal::CaptureStderr();
  queue.AddAsyncTask([] { throw std::runtime_error("task failed"); });
  queue.AddAsyncTask([&] { after = true; });
  queue.WaitForAllFinished();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(after);
  EXPECT_NE(err.find("task failed"), std::string::npos) << err;
}

TEST(DispatchQueue2, BlockModeCountsTheRunningTask) {
  DispatchQueue2 queue(1, "block");
  ExpectRunningTaskFillsBoundOfOne(queue);
}

TEST(DispatchQueue2, DropOldestModeKeepsOnlyTheNewestWaitingTask) {
  DispatchQueue2 queue(2, "DynamicStitcher");
  queue.dropOldest = 1;
  EventLog log;
  Gate started, release, last;
  auto token = std::make_shared<int>(0);
  queue.AddAsyncTask([&] {
    started.Open();
    release.Wait();
    log.Add("A");
  });
  started.Wait();
  // A runs and B waits, which fills the bound of 2. Adding C then drops B, and adding D drops C,
  // so none of these adds blocks although A is still held.
  for (const char* name : {"B", "C"}) {
    queue.AddAsyncTask([&, name, token] { log.Add(name); });
  }
  queue.AddAsyncTask([&] {
    log.Add("D");
    last.Open();
  });
  // Checked before A is released: the dropped closures must be gone at the time of the add, not
  // when the worker gets to them.
  EXPECT_EQ(token.use_count(), 1) << "B and C were destroyed unrun";
  release.Open();
  last.Wait();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"A", "D"}));
}

TEST(DispatchQueue2, DropOldestWithBoundOneWaitsForTheRunningTask) {
  DispatchQueue2 queue(1, "drop1");
  // The running task alone fills a bound of 1 and no waiting task is left to drop, so the add has
  // to wait just as in block mode.
  queue.dropOldest = 1;
  ExpectRunningTaskFillsBoundOfOne(queue);
}

TEST(DispatchQueue2, DestructorDiscardsQueuedTasksAndPriorityIsUnsupported) {
  auto queue = std::make_unique<DispatchQueue2>(0, "discard2");
  for (int priority : {-20, 0, 10, 99}) EXPECT_FALSE(queue->SetPriority(priority));
  Gate started, release;
  std::atomic<int> ran{0};
  auto token = std::make_shared<int>(0);
  queue->AddAsyncTask([&] {
    started.Open();
    release.Wait();
    ++ran;
  });
  // Size 0 sets no bound, so these five adds return while the first task is held, and each closure
  // keeps its own copy of the token.
  for (int i = 0; i < 5; ++i) queue->AddAsyncTask([&, token] { ran += 10; });
  started.Wait();
  DestroyWhileRunning(release, [&] { queue.reset(); });
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
