// The index of created resources: (locator, Id, label) entries with sorted indexes by shared
// locator and by Id, so names can be looked up and labels destroyed as a group.
#pragma once

#include <utility>
#include <vector>

#include "Resource/Id.h"
#include "Resource/Locator.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {

class ResourceRegistry {
 public:
  void Setup(int capacity);
  void Discard();
  bool IsValid() const { return valid; }

  // The Id must not be registered yet.
  void Add(const Locator& loc, const Id& id, const ResourceLabel& label);
  // The Id under a shared locator, else the invalid Id.
  Id Lookup(const Locator& loc) const;
  // Removes the label's entries (ResourceLabel::All: every entry) and returns their Ids, from
  // the end of the entry list towards its start. Named shaders survive their own label, as
  // others may hold them, unless `withNamedShaders` (their maker gives them up).
  std::vector<Id> Remove(const ResourceLabel& label, bool withNamedShaders = false);

  int GetNumResources() const { return static_cast<int>(entries.size()); }
  bool Contains(const Id& id) const;

 private:
  struct Entry {
    Oryol::Locator Locator;
    Oryol::Id Id;
    ResourceLabel Label;
  };
  static bool isNamedShader(const Entry& entry);
  void reindex(int from, int to);

  bool valid = false;
  std::vector<Entry> entries;
  std::vector<std::pair<Locator, int>> locatorIndex;  // shared locators only
  std::vector<std::pair<Id, int>> idIndex;
};

}  // namespace Oryol
