// The shared interrupt switch of a project's sources: callbacks registered by id and run
// when it fires (and at once for registrations after it fired). The callbacks run under the
// interrupter's lock, so once RemoveCallback has returned a callback never runs again; they
// must not call back into the interrupter.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vlm {

class Interrupter {
 public:
  // Ids start at 1 and grow by one per registration.
  int AddCallback(std::function<void()> callback);
  void RemoveCallback(int id);
  // Sets the flag and runs every registered callback in registration order.
  void Interrupt();
  bool IsInterrupted() const { return interrupted_.load(); }

 private:
  void RunCallbacksLocked();

  std::mutex mutex_;
  std::atomic<bool> interrupted_{false};  // read without the lock by the readers
  int lastId_ = 0;
  std::vector<std::pair<std::function<void()>, int>> callbacks_;
};

}  // namespace vlm
