/*
 * Exercises the pool's lazy start, task order, shutdown, worker names, argument copies and
 * exceptions. Tests that need tasks to pile up hold the workers on a Gate and open it once the
 * queue is filled. Several tests end the pool's scope before they check results, because its
 * destructor drains the queue and joins the workers. A Gate is declared before the pool so that it
 * outlives the workers waiting on it.
 */
#include "learnedmodel/thread_pool.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A one-shot gate: wait() returns once open() was called.
class Gate {
 public:
  void wait() const { future_.wait(); }
  // Call once only: a second set_value throws std::future_error.
  void open() { promise_.set_value(); }

 private:
  // Must stay declared before future_, whose initializer uses it. The future is shared so that
  // several workers can wait on one gate.
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Linux lists one directory per thread under /proc/self/task; the result is 0 when that cannot be
// opened.
int ThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(ThreadPool, StartsNoThreadWithoutATask) {
  // Compared with a count taken first, since the process may already have other threads.
  const int before = ThreadCount();
  {
    orvo::ThreadPool pool(8, "idle");
    EXPECT_EQ(ThreadCount(), before);
  }
  EXPECT_EQ(ThreadCount(), before);
}

TEST(ThreadPool, OneWorkerRunsTasksInOrder) {
  std::vector<int> order;
  {
    Gate gate;  // outlives the pool, whose worker waits on it
    orvo::ThreadPool pool(1, "fifo");
    pool.enqueue([&gate] { gate.wait(); });  // holds the worker while the queue fills
    for (int i = 0; i < 100; ++i) pool.enqueue([&order, i] { order.push_back(i); });
    // Must open before the scope ends, or the destructor would join a worker that waits forever.
    gate.open();
  }
  // The destructor's join comes before these reads, so `order` needs no lock.
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, DestructorRunsEveryQueuedTask) {
  std::atomic<int> done{0};
  {
    Gate gate;
    orvo::ThreadPool pool(3, "drain");
    // One gate task for each of the three workers: the counting tasks stay queued until just
    // before the destructor runs.
    for (int i = 0; i < 3; ++i) pool.enqueue([&gate] { gate.wait(); });
    for (int i = 0; i < 500; ++i) pool.enqueue([&done] { done.fetch_add(1); });
    gate.open();
  }
  EXPECT_EQ(done.load(), 500);
}

TEST(ThreadPool, NamesWorkersAndCutsLongNames) {
  struct Case {
    std::string given, seen;
  } cases[] = {
      {"", "orvo"},
      {"grid_sampler", "grid_sampler"},
      {"a_name_longer_than_fifteen_bytes", "a_name_longer_t"},
  };
  for (const Case& c : cases) {
    orvo::ThreadPool pool(2, c.given);
    // The name is read inside a worker, since CurrentThreadName asks about the calling thread.
    EXPECT_EQ(pool.enqueue(CurrentThreadName).get(), c.seen) << c.given;
  }
}

TEST(ThreadPool, CopiesArgumentsAtEnqueue) {
  Gate gate;
  orvo::ThreadPool pool(2, "copies");
  std::vector<std::future<int>> results;
  pool.enqueue([&gate] { gate.wait(); });
  int index = 0;
  std::string text = "first";
  auto echo = pool.enqueue([](const std::string& s) { return s; }, text);
  text = "changed";
  // `index` is passed as an lvalue that changes between calls; a kept reference could give a later
  // square, up to 100.
  for (; index < 10; ++index) results.push_back(pool.enqueue([](int i) { return i * i; }, index));
  gate.open();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i].get(), i * i);
  EXPECT_EQ(echo.get(), "first");
}

// Its message is a literal: the standard exceptions share a reference-counted string that the
// worker may release while this thread reads it, which ThreadSanitizer cannot see as ordered.
struct BadTask : std::exception {
  const char* what() const noexcept override { return "bad task"; }
};

TEST(ThreadPool, TaskExceptionReachesItsFutureAndTheWorkerGoesOn) {
  orvo::ThreadPool pool(1, "errors");
  auto failing = pool.enqueue([]() -> int { throw BadTask(); });
  // With a single worker, this result can only come from the thread that ran the throwing task.
  auto after = pool.enqueue([] { return 7; });
  try {
    failing.get();
    FAIL() << "no exception";
  } catch (const BadTask& e) {
    EXPECT_STREQ(e.what(), "bad task");
  }
  EXPECT_EQ(after.get(), 7);
}

// A task keeps enqueueing until the destructor's stop refuses it; what it queued before still
// runs.
TEST(ThreadPool, EnqueueOnAStoppedPoolFails) {
  std::string message;
  std::atomic<int> queued{0}, ran{0};
  {
    Gate running;
    auto pool = std::make_unique<orvo::ThreadPool>(1, "stopped");
    orvo::ThreadPool* raw = pool.get();
    // The raw pointer is needed because reset() clears `pool` before it runs the destructor.
    pool->enqueue([&, raw] {
      running.open();
      for (;;) {
        try {
          raw->enqueue([&ran] { ran.fetch_add(1); });
          queued.fetch_add(1);
          std::this_thread::yield();  // lets the destructor take the queue lock
        } catch (const std::runtime_error& e) {
          message = e.what();
          return;
        }
      }
    });
    // Waits until the task is running, so that the stop comes while its loop is enqueueing.
    running.wait();
    pool.reset();
  }
  EXPECT_EQ(message, "enqueue on stopped ThreadPool");
  // The worker leaves only when the queue is empty, so each accepted task has run by now.
  EXPECT_EQ(ran.load(), queued.load());
}

TEST(ThreadPool, ConcurrentEnqueuersAllComplete) {
  orvo::ThreadPool pool(4, "many");
  std::atomic<int> sum{0};
  std::vector<std::thread> producers;
  std::vector<std::vector<std::future<void>>> futures(4);
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      // Each producer appends to its own list, so the lists need no lock.
      for (int i = 0; i < 200; ++i) futures[p].push_back(pool.enqueue([&sum, i] { sum += i; }));
    });
  for (std::thread& t : producers) t.join();
  // The pool is still alive here, so the futures, not a join, make the sum complete.
  for (auto& list : futures)
    for (auto& f : list) f.get();
  // Each producer adds 0 to 199, which is 19900; four give 79600.
  EXPECT_EQ(sum.load(), 4 * (199 * 200 / 2));
}

}  // namespace
