// An event posted to the engine's loop thread, with named values the poster attaches.
//
//   auto event = vlm::NewEvent(kPlay, engine, dispatcher);
//   event->SetData("reply", true);
//   event->PostWithDelay(20);       // or Post()
//   ...on the loop thread:
//   bool reply = false;
//   event->GetDataCopy("reply", &reply);
//
// An event holds only weak links to its handler and dispatcher, so the dispatcher's queues,
// which hold events strongly, make no cycle with the engine. The data map has no lock: the
// poster fills it before posting and the handler reads it on the loop thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "av_toolbox/MediaSample.h"

namespace vlm {

class Event;
class EventDispatcher;

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Called on the loop thread, one event at a time.
  virtual void HandleEvent(const std::shared_ptr<Event>& event) = 0;
};

class Event : public std::enable_shared_from_this<Event> {
 public:
  using Clock = std::chrono::steady_clock;

  Event(uint32_t type, std::weak_ptr<EventHandler> handler,
        std::weak_ptr<EventDispatcher> dispatcher);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  uint32_t type() const { return type_; }
  int32_t delay() const { return delay_.load(std::memory_order_acquire); }
  Clock::time_point due_time() const {
    return Clock::time_point(Clock::duration(due_time_.load(std::memory_order_acquire)));
  }
  std::shared_ptr<EventHandler> handler() const { return handler_.lock(); }

  template <typename T>
  void SetData(const std::string& key, T value) {
    data_[key] = any(std::move(value));
  }

  // Copies the value under `key` into *out; a value of another type fails as vlm::any_cast
  // does (logs and throws). A missing key leaves *out untouched and answers false.
  template <typename T>
  bool GetDataCopy(const std::string& key, T* out) const {
    auto it = data_.find(key);
    if (it == data_.end()) {
      LogMissingKey(key);
      return false;
    }
    *out = vlm::any_cast<T>(it->second);
    return true;
  }

  void Post() { PostWithDelay(0); }
  // A delay of 0 or less delivers from the pending list; a positive one through a timer that
  // counts from this call. Every post queues one more delivery.
  void PostWithDelay(int32_t delayMs);

 private:
  static void LogMissingKey(const std::string& key);

  const uint32_t type_;
  // Another post may overwrite these while the loop thread reads them.
  std::atomic<int32_t> delay_{0};
  std::atomic<Clock::rep> due_time_{0};
  const std::weak_ptr<EventHandler> handler_;
  const std::weak_ptr<EventDispatcher> dispatcher_;
  std::unordered_map<std::string, any> data_;
};

// A new event with delay 0 and no data, linked weakly to `handler` and `dispatcher`.
std::shared_ptr<Event> NewEvent(uint32_t type, const std::shared_ptr<EventHandler>& handler,
                                const std::shared_ptr<EventDispatcher>& dispatcher);

}  // namespace vlm
