#include "kerfabase/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if !defined(KERFA_PARALLEL_STD_THREADS)
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace kerfa {
namespace {

// Keeps the first exception thrown by any of several threads.
class FirstError {
 public:
  void Capture() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
  }
  // Rethrows the kept exception once; later calls return.
  void Rethrow() {
    std::exception_ptr error = std::exchange(error_, nullptr);
    if (error) std::rethrow_exception(error);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

void RunOnThreads(int count, const std::function<void(int)>& body) {
  FirstError error;
  std::vector<std::thread> threads;
  threads.reserve(count > 0 ? count : 0);
  try {
    for (int k = 0; k < count; ++k) {
      threads.emplace_back([&, k] {
        try {
          body(k);
        } catch (...) {
          error.Capture();
        }
      });
    }
  } catch (...) {
    error.Capture();
  }
  for (auto& t : threads) t.join();
  error.Rethrow();
}

#if defined(KERFA_PARALLEL_STD_THREADS)
// Two workers pull ranges of at least `grain` rows off a shared counter. Only the
// ThreadSanitizer build runs its loops here, with its tests side by side on every core: two
// threads let the sanitizer see every hand-over between workers, and each further thread costs
// it more than it gains (with eight, a test took three to four times the processor time for about
// the same wall time).
void StdThreadRows(int begin, int end, int grain, const std::function<void(int, int)>& body) {
  const long long length = static_cast<long long>(end) - begin;
  const int g = std::max(grain, 1);
  constexpr unsigned hw = 2;
  const long long chunks_wanted = static_cast<long long>(hw) * 4;
  const long long chunk = std::max<long long>(g, (length + chunks_wanted - 1) / chunks_wanted);
  const long long chunks = (length + chunk - 1) / chunk;
  const int workers = static_cast<int>(std::min<long long>(hw, chunks));
  std::atomic<long long> next{0};
  RunOnThreads(workers, [&](int) {
    for (long long c = next++; c < chunks; c = next++) {
      const long long b = begin + c * chunk;
      const long long e = std::min<long long>(end, b + chunk);
      body(static_cast<int>(b), static_cast<int>(e));
    }
  });
}
#endif

}  // namespace

void ParallelRows(int begin, int end, int grain, const std::function<void(int, int)>& body,
                  Partitioner partitioner) {
  if (end <= begin) return;
#if defined(KERFA_PARALLEL_STD_THREADS)
  (void)partitioner;
  StdThreadRows(begin, end, grain, body);
#else
  // Where only one thread may run (a one-thread arena or a global limit of one), the range runs
  // inline in one piece, without the scheduler's cost per range.
  if (tbb::this_task_arena::max_concurrency() <= 1 ||
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) <= 1) {
    body(begin, end);
    return;
  }
  const tbb::blocked_range<int> range(begin, end, static_cast<size_t>(std::max(grain, 1)));
  const auto run = [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); };
  switch (partitioner) {
    case Partitioner::kSimple:
      tbb::parallel_for(range, run, tbb::simple_partitioner());
      break;
    case Partitioner::kStatic:
      tbb::parallel_for(range, run, tbb::static_partitioner());
      break;
    case Partitioner::kAuto:
      tbb::parallel_for(range, run, tbb::auto_partitioner());
      break;
  }
#endif
}

void ParallelForEach(int begin, int end, int step, const std::function<void(int)>& body) {
  if (end <= begin) return;
  const int s = std::max(step, 1);
#if defined(KERFA_PARALLEL_STD_THREADS)
  const long long count = (static_cast<long long>(end) - begin + s - 1) / s;
  StdThreadRows(0, static_cast<int>(count), 1, [&](int b, int e) {
    for (int k = b; k < e; ++k) body(static_cast<int>(begin + static_cast<long long>(k) * s));
  });
#else
  tbb::parallel_for(begin, end, s, body);
#endif
}

void ParallelBands(int count, const std::function<void(int)>& body) { RunOnThreads(count, body); }

bool ParallelOnStdThreads() {
#if defined(KERFA_PARALLEL_STD_THREADS)
  return true;
#else
  return false;
#endif
}

#if defined(KERFA_PARALLEL_STD_THREADS)
struct TaskGroup::Impl {
  std::vector<std::thread> threads;
  FirstError error;
};
TaskGroup::TaskGroup() : impl_(new Impl) {}
void TaskGroup::run(std::function<void()> task) {
  impl_->threads.emplace_back([this, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      impl_->error.Capture();
    }
  });
}
void TaskGroup::wait() {
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->error.Rethrow();
}
#else
struct TaskGroup::Impl {
  tbb::task_group group;
};
TaskGroup::TaskGroup() : impl_(new Impl) {}
void TaskGroup::run(std::function<void()> task) { impl_->group.run(std::move(task)); }
void TaskGroup::wait() { impl_->group.wait(); }
#endif

TaskGroup::~TaskGroup() {
  try {
    wait();
  } catch (...) {
  }
  delete impl_;
}

}  // namespace kerfa
