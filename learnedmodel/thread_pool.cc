#include "learnedmodel/thread_pool.h"

#include <pthread.h>

namespace orvo {

void SetCurrentThreadName(const std::string& name) {
  const std::string text = name.empty() ? std::string("orvo") : name.substr(0, 15);
  pthread_setname_np(pthread_self(), text.c_str());
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    stop = true;
  }
  condition.notify_all();
  std::lock_guard<std::mutex> lock(start_mutex);
  for (std::thread& worker : workers) worker.join();
  workers.clear();
}

void ThreadPool::StartWorkers() {
  if (started.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(start_mutex);
  if (started.load(std::memory_order_relaxed)) return;
  // A start that failed part way is completed by the next enqueue instead of leaving the pool
  // marked started with too few (or no) workers for the tasks already queued.
  while (workers.size() < thread_count) workers.emplace_back([this] { WorkerLoop(); });
  started.store(true, std::memory_order_release);
}

void ThreadPool::WorkerLoop() {
  SetCurrentThreadName(name);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queue_mutex);
      condition.wait(lock, [this] { return stop || !tasks.empty(); });
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop();
    }
    task();  // a packaged task keeps its exception for the future
  }
}

}  // namespace orvo
