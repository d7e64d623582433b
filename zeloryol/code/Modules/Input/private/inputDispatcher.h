// Hands each input event to every subscriber, in order of subscription. Render thread only.
#pragma once

#include <functional>
#include <map>

#include "Input/InputTypes.h"

namespace Oryol {
namespace _priv {

class inputDispatcher {
 public:
  typedef int Id;
  typedef std::function<void(const InputEvent&)> Handler;

  // Ids start at 1 and are never reused.
  Id subscribeEvents(Handler handler);
  // An unknown id changes nothing.
  void unsubscribeEvents(Id id);
  // A subscriber must not subscribe or unsubscribe while it is called.
  void notifyEvent(const InputEvent& event) const;
  void notifyPointerLock(const InputEvent& event) const;

  Handler pointerLockHandler;

 private:
  Id lastId_ = 0;
  std::map<Id, Handler> subscribers_;
};

}  // namespace _priv
}  // namespace Oryol
