#include "engine/event_dispatcher.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <chrono>
#include <exception>
#include <iterator>
#include <mutex>
#include <utility>

#include "logging/llog.h"

namespace vlm {
namespace {

// The dispatcher whose loop runs on this thread: Stop breaks the loop directly from there.
thread_local const EventDispatcher* t_loop_owner = nullptr;

}  // namespace

EventDispatcher::EventDispatcher() {
  // Must happen before any base exists, so that other threads may activate the loop event.
  static std::once_flag once;
  std::call_once(once, [] {
    const int result = evthread_use_pthreads();
    LLOG(V) << "libevent use phreads:" << result;
  });
}

EventDispatcher::~EventDispatcher() = default;

void EventDispatcher::Run() {
  event_config* config = event_config_new();
  if (config) {
    event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
    event_base_ = event_base_new_with_config(config);
    event_config_free(config);
  }
  LCHECK(event_base_ != nullptr) << "event base new failure";
  loop_event_ =
      event_new(event_base_, -1, EV_READ | EV_PERSIST, &EventDispatcher::OnLoopEvent, this);
  LCHECK(loop_event_ != nullptr) << "event base new failure";
  event_add(loop_event_, nullptr);
  running_.store(true);
  loop_thread_ = std::thread(&EventDispatcher::LoopThread, this);
}

void EventDispatcher::LoopThread() {
  t_loop_owner = this;
  event_base_dispatch(event_base_);
  t_loop_owner = nullptr;
  LLOG(V) << "[" << name_ << "] thread exit ...";
}

void EventDispatcher::Register(const std::shared_ptr<Event>& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the lock too: a Release running on another thread frees the loop event.
    if (running_.load() && loop_event_ != nullptr) {
      // A non-empty list has an activation pending already, or a drain that will reach it.
      const bool wake = pending_.empty();
      pending_.push_back(event);
      if (wake) event_active(loop_event_, EV_READ, 0);
      return;
    }
  }
  LLOG(E) << "try to regsiter when not runnig:" << name_ << " what:" << event->type();
}

void EventDispatcher::OnLoopEvent(int, short, void* arg) {
  auto* dispatcher = static_cast<EventDispatcher*>(arg);
  if (!dispatcher->running_.load()) return;
  // The list is taken whole, so posters meet the loop thread once per batch rather than once
  // per event; what handlers post lands in the next batch, after what was queued before it.
  std::deque<std::shared_ptr<Event>>& batch = dispatcher->batch_;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(dispatcher->mutex_);
      if (dispatcher->pending_.empty()) return;
      batch.swap(dispatcher->pending_);
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      std::shared_ptr<Event> event = std::move(batch[i]);
      if (event->delay() <= 0) {
        DispatchEvent(event);
      } else {
        dispatcher->ArmTimer(std::move(event));
      }
      if (!dispatcher->running_.load()) {
        // Stopped: the rest stays queued, undelivered, for Release to drop.
        std::lock_guard<std::mutex> lock(dispatcher->mutex_);
        dispatcher->pending_.insert(dispatcher->pending_.begin(),
                                    std::make_move_iterator(batch.begin() + i + 1),
                                    std::make_move_iterator(batch.end()));
        batch.clear();
        return;
      }
    }
    batch.clear();
  }
}

void EventDispatcher::ArmTimer(std::shared_ptr<Event> event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The base's cached time may be as old as this drain: the time-out counts from now.
  event_base_update_cache_time(event_base_);
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(event->due_time() -
                                                                          Event::Clock::now());
  const int64_t us = left.count() > 0 ? left.count() : 0;
  timeval timeout{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  auto* record = new TimerRecord{this, std::move(event)};
  struct event* timer = event_new(event_base_, -1, 0, &EventDispatcher::OnTimerEvent, record);
  LCHECK(timer != nullptr);
  event_add(timer, &timeout);
  timer_events_.emplace(record, timer);
}

void EventDispatcher::OnTimerEvent(int, short, void* arg) {
  auto* record = static_cast<TimerRecord*>(arg);
  EventDispatcher* dispatcher = record->dispatcher;
  std::shared_ptr<Event> event = record->event;
  {
    std::lock_guard<std::mutex> lock(dispatcher->mutex_);
    auto itr = dispatcher->timer_events_.find(record);
    LCHECK(itr != dispatcher->timer_events_.end());
    event_free(itr->second);
    delete record;
    dispatcher->timer_events_.erase(itr);
  }
  DispatchEvent(event);
}

void EventDispatcher::OnQuitEvent(int, short, void* arg) {
  auto* record = static_cast<QuitRecord*>(arg);
  EventDispatcher* dispatcher = record->dispatcher;
  event_free(record->ev);
  const int result = event_base_loopbreak(dispatcher->event_base_);
  LLOG(V) << "[" << dispatcher->name_ << "]"
          << "event_base_loopbreak: " << result;
  delete record;
}

void EventDispatcher::DispatchEvent(const std::shared_ptr<Event>& event) {
  std::shared_ptr<EventHandler> handler = event->handler();
  if (!handler) {
    LLOG(V) << "invalid handler session ";
    return;
  }
  // An exception must not unwind through libevent's frames and end the loop thread.
  try {
    handler->HandleEvent(event);
  } catch (const std::exception& e) {
    LLOG(E) << "event " << event->type() << " handler threw: " << e.what();
  } catch (...) {
    LLOG(E) << "event " << event->type() << " handler threw";
  }
}

void EventDispatcher::Stop() {
  if (!running_.exchange(false)) return;
  if (t_loop_owner == this) {
    const int result = event_base_loopbreak(event_base_);
    LLOG(V) << "[" << name_ << "] event break event:" << result;
    return;
  }
  auto* record = new QuitRecord{this, nullptr};
  record->ev = event_new(event_base_, -1, 0, &EventDispatcher::OnQuitEvent, record);
  LCHECK(record->ev != nullptr);
  timeval zero{0, 0};
  event_add(record->ev, &zero);
}

void EventDispatcher::Release() {
  if (loop_thread_.joinable()) loop_thread_.join();
  struct event* loop_event = nullptr;
  struct event_base* base = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
    for (auto& entry : timer_events_) {
      event_free(entry.second);
      delete entry.first;
    }
    timer_events_.clear();
    loop_event = loop_event_;
    loop_event_ = nullptr;
    base = event_base_;
    event_base_ = nullptr;
  }
  if (loop_event) event_free(loop_event);
  if (base) event_base_free(base);
  LLOG(V) << "[" << name_ << "] dispatcher release";
}

}  // namespace vlm
