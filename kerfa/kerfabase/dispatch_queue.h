// One named worker thread running tasks in submission order from a bounded queue.
//
//   kerfa::DispatchQueue queue(10, "CacheWriter");
//   queue.AddAsyncTask([] { ... });   // blocks while 10 tasks (running one included) wait
//   queue.WaitForAllFinished();
//
// The worker thread carries the queue's name (truncated to the 15 bytes Linux allows).
// Destroying a queue lets the running task finish and discards the queued ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kerfa {

using DispatchTask = std::function<void()>;

class DispatchQueue {
 public:
  // maxSize <= 0: unbounded.
  DispatchQueue(int maxSize, const std::string& name);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // Blocks while the queue is full. A task must not call it on its own full queue.
  void AddAsyncTask(const DispatchTask& task);
  // Blocks until every task submitted so far has run. Not from a task of this queue.
  void WaitForAllFinished();
  bool IsFinished() const;

 private:
  void WorkLoop();

  int maxSize_;
  std::string name_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable spaceCond_;
  std::condition_variable taskCond_;
  std::deque<DispatchTask> tasks_;  // the running task stays at the front until it returns
  std::thread worker_;
};

// DispatchQueue with a drop-oldest mode: with dropOldest set, a producer that finds the queue
// full replaces the oldest waiting task instead of blocking.
class DispatchQueue2 {
 public:
  DispatchQueue2(int maxSize, const std::string& name);
  ~DispatchQueue2();
  DispatchQueue2(const DispatchQueue2&) = delete;
  DispatchQueue2& operator=(const DispatchQueue2&) = delete;

  void AddAsyncTask(const DispatchTask& task);
  // Thread priorities are not supported: always false.
  bool SetPriority(int priority);

 private:
  void WorkLoop();

  int maxSize_;
  std::string name_;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable spaceCond_;
  std::condition_variable taskCond_;
  std::deque<DispatchTask> tasks_;
  std::thread worker_;

 public:
  int dropOldest = 0;  // non-zero: drop-oldest mode; set by the owner right after construction

 private:
  bool running_ = false;  // the worker runs a task taken out of tasks_; it counts against the bound
};

}  // namespace kerfa
