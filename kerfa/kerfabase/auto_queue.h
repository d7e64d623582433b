// A bounded queue with its own producer thread: the thread calls the producer over and over and
// keeps at most queueSize items ready; the consumer takes them in order with a blocking Next.
// The producer sets its flag with the last item; asking for more after that is a failed check.
//
//   auto queue = std::make_shared<kerfa::AutoQueue<Data>>(4, [&](bool* finished) {
//     Data d = ReadOne();
//     *finished = d.error != nullptr;
//     return d;
//   });
//   queue->Start();
//   Data d = queue->Next();
//
// Destruction drops the queued items and waits for a producer call in progress.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "logging/llog.h"

namespace kerfa {

template <typename T>
class AutoQueue {
 public:
  using Producer = std::function<T(bool* finished)>;

  AutoQueue(int queueSize, Producer producer)
      : queueSize_(queueSize), producer_(std::move(producer)) {}

  ~AutoQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.clear();
      quit_ = true;
      cond_.notify_all();
    }
    if (started_) thread_.join();
  }

  AutoQueue(const AutoQueue&) = delete;
  AutoQueue& operator=(const AutoQueue&) = delete;

  // From the consumer's thread.
  void Start() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { (*this)(); });
  }

  T Next() {
    LCHECK(!lastOneConsumed_);
    LCHECK(!quit_);
    Start();
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    cond_.notify_all();
    if (items_.empty() && finished_) lastOneConsumed_ = true;
    return item;
  }

  // The producer loop, run by the worker thread.
  void operator()() {
    LCHECK(queueSize_ > 0);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return quit_ || static_cast<int>(items_.size()) < queueSize_; });
        if (quit_) return;
      }
      bool finished = false;
      T item{};
      try {
        item = producer_(&finished);
      } catch (const std::exception& e) {
        // A thread body must not let it escape: end the stream with a default item instead.
        LLOG(E) << "AutoQueue producer threw: " << e.what();
        item = T{};
        finished = true;
      } catch (...) {
        LLOG(E) << "AutoQueue producer threw an unknown exception";
        item = T{};
        finished = true;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = finished;
      items_.push_back(std::move(item));
      cond_.notify_all();
      if (finished_) return;
    }
  }

 private:
  const int queueSize_;
  Producer producer_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::list<T> items_;
  bool finished_ = false;
  bool started_ = false;
  bool quit_ = false;
  bool lastOneConsumed_ = false;
};

}  // namespace kerfa
