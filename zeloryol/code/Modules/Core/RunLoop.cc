/*
 * Runs frame callbacks from an active map; Add and Remove touch only the pending sets, so the map
 * stays unchanged while Run walks it.
 */
#include "Core/RunLoop.h"

#include <utility>

namespace Oryol {

RunLoop::Id RunLoop::Add(Func func) {
  const Id id = ++lastId;
  pendingAdd.emplace(id, item{std::move(func)});
  return id;
}

void RunLoop::Remove(Id id) { pendingRemove.insert(id); }

void RunLoop::applyPending() {
  // Removals go before additions, so a callback added and removed between runs is never called.
  for (Id id : pendingRemove) {
    if (active.erase(id) == 0) pendingAdd.erase(id);
  }
  pendingRemove.clear();
  for (auto& entry : pendingAdd) active.emplace(entry.first, std::move(entry.second));
  pendingAdd.clear();
}

void RunLoop::Run() {
  applyPending();
  for (auto& entry : active) entry.second.func();
  applyPending();
}

}  // namespace Oryol
