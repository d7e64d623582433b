#include "engine/event.h"

#include "engine/event_dispatcher.h"
#include "logging/llog.h"

namespace vlm {

Event::Event(uint32_t type, std::weak_ptr<EventHandler> handler,
             std::weak_ptr<EventDispatcher> dispatcher)
    : type_(type), handler_(std::move(handler)), dispatcher_(std::move(dispatcher)) {}

void Event::PostWithDelay(int32_t delayMs) {
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
  delay_.store(delayMs, std::memory_order_release);
  due_time_.store(due.time_since_epoch().count(), std::memory_order_release);
  std::shared_ptr<EventDispatcher> dispatcher = dispatcher_.lock();
  if (!dispatcher) {
    LLOG(I) << "weak dispatcher is invalid now";
    return;
  }
  dispatcher->Register(shared_from_this());
}

void Event::LogMissingKey(const std::string& key) { LLOG(I) << "unable to find key: " << key; }

std::shared_ptr<Event> NewEvent(uint32_t type, const std::shared_ptr<EventHandler>& handler,
                                const std::shared_ptr<EventDispatcher>& dispatcher) {
  return std::make_shared<Event>(type, handler, dispatcher);
}

}  // namespace vlm
