/*
 * Keeps subscribers in a map keyed by rising id, which gives the calling order, and passes pointer
 * lock events to a separate single handler.
 */
#include "Input/private/inputDispatcher.h"

namespace Oryol {
namespace _priv {

inputDispatcher::Id inputDispatcher::subscribeEvents(Handler handler) {
  subscribers_[++lastId_] = std::move(handler);
  return lastId_;
}

void inputDispatcher::unsubscribeEvents(Id id) { subscribers_.erase(id); }

void inputDispatcher::notifyEvent(const InputEvent& event) const {
  for (const auto& s : subscribers_) s.second(event);
}

void inputDispatcher::notifyPointerLock(const InputEvent& event) const {
  // The handler is optional, and calling an empty std::function would throw.
  if (pointerLockHandler) pointerLockHandler(event);
}

}  // namespace _priv
}  // namespace Oryol
