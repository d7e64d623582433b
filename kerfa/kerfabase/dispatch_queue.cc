/*
 * Runs tasks one at a time on a worker thread that each queue starts in its constructor and joins
 * in its destructor. Producers append under mutex_ and signal taskCond_; the worker runs the front
 * task with the mutex released, then signals spaceCond_ for those waiting for room. The two
 * classes count the running task against the bound differently: DispatchQueue leaves it in tasks_
 * until it returns, while DispatchQueue2 takes it out and sets running_, so that its deque holds
 * only tasks that can still be dropped.
 */
#include "kerfabase/dispatch_queue.h"

#include <pthread.h>

#include <exception>

#include "logging/llog.h"

namespace kerfa {

namespace {

// Linux keeps at most 15 bytes of a thread name; longer names are cut, never refused.
void SetCurrentThreadName(const std::string& name) {
  const std::string shortName = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortName.c_str());
}

// A task's exception must not end the worker (and with it the process).
void RunTask(const DispatchTask& task, const std::string& queueName) {
  try {
    task();
  } catch (const std::exception& e) {
    LLOG(E) << "dispatch queue " << queueName << " task threw: " << e.what();
  } catch (...) {
    LLOG(E) << "dispatch queue " << queueName << " task threw an unknown exception";
  }
}

}  // namespace

DispatchQueue::DispatchQueue(int maxSize, const std::string& name)
    : maxSize_(maxSize), name_(name) {
  worker_ = std::thread(&DispatchQueue::WorkLoop, this);
}

DispatchQueue::~DispatchQueue() {
  {
    // Setting the flag under the mutex keeps it from falling between the worker's predicate check
    // and its sleep, where the wake-up would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  taskCond_.notify_all();
  worker_.join();
  tasks_.clear();
}

void DispatchQueue::WorkLoop() {
  SetCurrentThreadName(name_);
  while (!stop_) {
    DispatchTask task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taskCond_.wait(lock, [this] { return !tasks_.empty() || stop_; });
      if (stop_) return;
      task = tasks_.front();  // stays queued (and counted) until it has run
    }
    RunTask(task, name_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Producers only append, so the front is still the task that just ran.
      tasks_.pop_front();
    }
    // Producers and WaitForAllFinished callers sleep on the same condition, so a single wake-up
    // could go to one whose predicate is still false.
    spaceCond_.notify_all();
  }
}

void DispatchQueue::AddAsyncTask(const DispatchTask& task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (maxSize_ > 0) {
    spaceCond_.wait(lock, [this] { return static_cast<int>(tasks_.size()) < maxSize_; });
  }
  tasks_.push_back(task);
  taskCond_.notify_one();
}

void DispatchQueue::WaitForAllFinished() {
  std::unique_lock<std::mutex> lock(mutex_);
  spaceCond_.wait(lock, [this] { return tasks_.empty(); });
}

bool DispatchQueue::IsFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.empty();
}

DispatchQueue2::DispatchQueue2(int maxSize, const std::string& name)
    : maxSize_(maxSize), name_(name) {
  worker_ = std::thread(&DispatchQueue2::WorkLoop, this);
}

DispatchQueue2::~DispatchQueue2() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  taskCond_.notify_all();
  worker_.join();
  tasks_.clear();
}

void DispatchQueue2::WorkLoop() {
  SetCurrentThreadName(name_);
  for (;;) {
    DispatchTask task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taskCond_.wait(lock, [this] { return !tasks_.empty() || stop_; });
      if (stop_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
    }
    RunTask(task, name_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    spaceCond_.notify_one();
    task = nullptr;
  }
}

void DispatchQueue2::AddAsyncTask(const DispatchTask& task) {
  DispatchTask dropped;  // destroyed after the lock is released
  std::unique_lock<std::mutex> lock(mutex_);
  auto full = [this] {
    return maxSize_ > 0 && (running_ ? 1 : 0) + static_cast<int>(tasks_.size()) >= maxSize_;
  };
  // With maxSize 1 and a task running, the queue is full but nothing is waiting to be dropped, so
  // the call blocks until that task ends.
  if (dropOldest != 0 && full() && !tasks_.empty()) {
    dropped = std::move(tasks_.front());  // the oldest waiting one; the running task is not queued
    tasks_.pop_front();
  } else {
    spaceCond_.wait(lock, [&] { return !full(); });
  }
  tasks_.push_back(task);
  taskCond_.notify_one();
}

bool DispatchQueue2::SetPriority(int /*priority*/) { return false; }

}  // namespace kerfa
