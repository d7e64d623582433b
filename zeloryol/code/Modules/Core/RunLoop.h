// Per-frame callbacks, called in registration order; changes made during a run take effect
// from the next run. Render thread only, not locked.
#pragma once

#include <functional>
#include <map>
#include <set>

namespace Oryol {

class RunLoop {
 public:
  typedef int Id;
  typedef std::function<void()> Func;

  // The new id (ids start at 1); the callback runs from the next Run on.
  Id Add(Func func);
  // Takes effect at the next Run.
  void Remove(Id id);
  void Run();

 private:
  struct item {
    Func func;
  };
  void applyPending();

  Id lastId = 0;
  std::map<Id, item> active;
  std::map<Id, item> pendingAdd;
  std::set<Id> pendingRemove;
};

}  // namespace Oryol
