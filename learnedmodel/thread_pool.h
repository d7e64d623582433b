// A fixed set of named worker threads taking callables from one FIFO queue; results come back
// through futures. Workers start on the first enqueue, so an unused pool costs no thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo {

// Names the calling thread, cut to the 15 bytes Linux allows; "orvo" when `name` is empty.
void SetCurrentThreadName(const std::string& name);

class ThreadPool {
 public:
  ThreadPool(size_t thread_count, std::string name)
      : thread_count(thread_count), name(std::move(name)) {}
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The arguments are copied now; f later gets references to the copies. Throws
  // std::runtime_error("enqueue on stopped ThreadPool") once the pool stops, and the system's
  // error when a worker cannot start (the workers that did start keep serving).
  template <class F, class... Args>
  auto enqueue(F&& f, Args&&... args)
      -> std::future<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>>;

 private:
  void StartWorkers();
  void WorkerLoop();

  size_t thread_count;
  std::string name;
  std::vector<std::thread> workers;
  // Read without start_mutex once set: a task enqueueing while the destructor holds that mutex
  // to join must not wait for it.
  std::atomic<bool> started{false};
  std::mutex start_mutex;
  std::queue<std::function<void()>> tasks;
  std::mutex queue_mutex;
  std::condition_variable condition;
  bool stop = false;
};

template <class F, class... Args>
auto ThreadPool::enqueue(F&& f, Args&&... args)
    -> std::future<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>> {
  using Result = std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>;
  StartWorkers();
  auto task = std::make_shared<std::packaged_task<Result()>>(
      [fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        return std::apply(fn, bound);
      });
  std::future<Result> result = task->get_future();
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (stop) throw std::runtime_error("enqueue on stopped ThreadPool");
    tasks.emplace([task]() { (*task)(); });
  }
  condition.notify_one();
  return result;
}

}  // namespace orvo
