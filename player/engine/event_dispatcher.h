// The engine's event loop: a libevent base on a thread of its own that hands posted events, one
// at a time, to their handlers. Immediate events run in posting order; delayed ones through
// one-shot timers.
//
//   auto dispatcher = std::make_shared<vlm::EventDispatcher>();
//   dispatcher->SetName("Previewer2");
//   dispatcher->Run();
//   vlm::NewEvent(kPlay, engine, dispatcher)->Post();   // any thread
//   ...
//   dispatcher->Stop();      // any thread, a handler included
//   dispatcher->Release();   // once, after Stop, not on the loop thread
//
// One mutex guards the pending list and the timer table; it is never held while a handler
// runs, so handlers may post. Release must come before the last reference goes.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "engine/event.h"

struct event;
struct event_base;

namespace vlm {

class EventDispatcher {
 public:
  EventDispatcher();
  virtual ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Before Run: prefixes the dispatcher's log lines.
  void SetName(const std::string& name) { name_ = name; }
  const std::string& name() const { return name_; }

  // Creates the base and starts the loop thread; once.
  void Run();
  // Queues the event; refused (and logged) when not running.
  void Register(const std::shared_ptr<Event>& event);
  void Stop();
  // Joins the loop thread and drops everything still queued or armed, undelivered.
  void Release();

  bool IsRunning() const { return running_.load(); }

 private:
  struct TimerRecord {
    EventDispatcher* dispatcher;
    std::shared_ptr<Event> event;
  };
  struct QuitRecord {
    EventDispatcher* dispatcher;
    struct event* ev;
  };

  static void OnLoopEvent(int fd, short what, void* arg);
  static void OnTimerEvent(int fd, short what, void* arg);
  static void OnQuitEvent(int fd, short what, void* arg);
  static void DispatchEvent(const std::shared_ptr<Event>& event);

  void LoopThread();
  // Loop thread: a one-shot timer for the event's due time (0 when already due).
  void ArmTimer(std::shared_ptr<Event> event);

  std::mutex mutex_;
  std::deque<std::shared_ptr<Event>> pending_;  // in registration order
  std::deque<std::shared_ptr<Event>> batch_;    // loop thread: the list being drained
  std::unordered_map<TimerRecord*, struct event*> timer_events_;
  struct event_base* event_base_ = nullptr;
  struct event* loop_event_ = nullptr;
  std::thread loop_thread_;
  std::atomic<bool> running_{false};
  std::string name_;
};

}  // namespace vlm
