/*
 * Callbacks and the interrupt flag change under one mutex, so a registration racing with Interrupt
 * is run by one of the two and is not missed.
 */
#include "Interrupter.h"

#include <algorithm>
#include <exception>

#include "logging/llog.h"

namespace vlm {

int Interrupter::AddCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int id = ++lastId_;
  callbacks_.emplace_back(std::move(callback), id);
  // Runs the whole list, not just the new entry: with ids 1 and 2 present, adding 3 after the
  // interrupt calls all three, so a callback must tolerate being called more than once.
  if (interrupted_.load()) RunCallbacksLocked();
  return id;
}

void Interrupter::RemoveCallback(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                  [id](const auto& entry) { return entry.second == id; }),
                   callbacks_.end());
}

void Interrupter::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_.store(true);
  RunCallbacksLocked();
}

void Interrupter::RunCallbacksLocked() {
  for (const auto& entry : callbacks_) {
    if (!entry.first) continue;
    // One failing source must not keep the others from being interrupted.
    try {
      entry.first();
    } catch (const std::exception& e) {
      LLOG(E) << "interrupt callback " << entry.second << " failed: " << e.what();
    } catch (...) {
      LLOG(E) << "interrupt callback " << entry.second << " failed";
    }
  }
}

}  // namespace vlm
