/*
 * Keeps resources in one dense entry list, with two sorted vectors that map shared locators and
 * Ids to positions in it. Adding appends an entry and inserts its keys where a binary search puts
 * them, and lookups search the same way. Removing fills the hole with the last entry, so positions
 * stored in the indexes have to be corrected after such a move.
 */
#include "Resource/ResourceRegistry.h"

#include <algorithm>

#include "Core/Log.h"
#include "Gfx/GfxTypes.h"

namespace Oryol {

namespace {
template <class Key>
bool keyLess(const std::pair<Key, int>& pair, const Key& key) {
  return pair.first < key;
}
}  // namespace

void ResourceRegistry::Setup(int capacity) {
  valid = true;
  if (capacity > 0) {
    entries.reserve(static_cast<size_t>(capacity));
    locatorIndex.reserve(static_cast<size_t>(capacity));
    idIndex.reserve(static_cast<size_t>(capacity));
  }
}

void ResourceRegistry::Discard() {
  entries.clear();
  locatorIndex.clear();
  idIndex.clear();
  valid = false;
}

bool ResourceRegistry::Contains(const Id& id) const {
  auto it = std::lower_bound(idIndex.begin(), idIndex.end(), id, keyLess<Id>);
  return it != idIndex.end() && it->first == id;
}

void ResourceRegistry::Add(const Locator& loc, const Id& id, const ResourceLabel& label) {
  o_assert_text(!Contains(id), "!this->idIndexMap.Contains(id)");
  const int k = static_cast<int>(entries.size());
  entries.push_back(Entry{loc, id, label});
  if (loc.IsShared()) {
    // lower_bound puts a repeated name in front of its equals, so Lookup then finds the newest
    // entry.
    auto at = std::lower_bound(locatorIndex.begin(), locatorIndex.end(), loc, keyLess<Locator>);
    locatorIndex.insert(at, std::make_pair(loc, k));
  }
  auto at = std::lower_bound(idIndex.begin(), idIndex.end(), id, keyLess<Id>);
  idIndex.insert(at, std::make_pair(id, k));
}

Id ResourceRegistry::Lookup(const Locator& loc) const {
  if (!loc.IsShared()) return Id::InvalidId();
  auto it = std::lower_bound(locatorIndex.begin(), locatorIndex.end(), loc, keyLess<Locator>);
  if (it != locatorIndex.end() && it->first == loc) return entries[static_cast<size_t>(it->second)].Id;
  return Id::InvalidId();
}

bool ResourceRegistry::isNamedShader(const Entry& entry) {
  return entry.Locator.IsShared() && entry.Id.Type == GfxResourceType::Shader;
}

// Expects the entry to be at `to` already, as its keys are read from there. Several pairs can
// share a locator, so only the one still pointing at `from` is changed.
void ResourceRegistry::reindex(int from, int to) {
  const Entry& moved = entries[static_cast<size_t>(to)];
  auto id = std::lower_bound(idIndex.begin(), idIndex.end(), moved.Id, keyLess<Id>);
  if (id != idIndex.end() && id->first == moved.Id) id->second = to;
  if (moved.Locator.IsShared()) {
    auto range = std::equal_range(
        locatorIndex.begin(), locatorIndex.end(), std::make_pair(moved.Locator, 0),
        [](const std::pair<Locator, int>& a, const std::pair<Locator, int>& b) {
          return a.first < b.first;
        });
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == from) it->second = to;
    }
  }
}

std::vector<Id> ResourceRegistry::Remove(const ResourceLabel& label, bool withNamedShaders) {
  std::vector<Id> removed;
  removed.reserve(std::min<size_t>(entries.size(), 256));
  // Going backwards, the entry moved into a hole has been visited and kept already, so none is
  // skipped.
  for (int i = static_cast<int>(entries.size()) - 1; i >= 0; i--) {
    const Entry& entry = entries[static_cast<size_t>(i)];
    // All also takes named shaders, whatever withNamedShaders says.
    const bool remove = label.Value == ResourceLabel::All ||
                        (entry.Label == label && (withNamedShaders || !isNamedShader(entry)));
    if (!remove) continue;
    // A copy, because the slot is overwritten before the indexes are cleaned.
    const Entry gone = entry;
    removed.push_back(gone.Id);
    const int last = static_cast<int>(entries.size()) - 1;
    // With a to f labelled 0, 1, 0, 1, 0, 1, removing label 0 moves f to 4, then f to 2, then d to
    // 0, leaving d, b, f.
    if (i != last) entries[static_cast<size_t>(i)] = entries[static_cast<size_t>(last)];
    entries.pop_back();

    auto id = std::lower_bound(idIndex.begin(), idIndex.end(), gone.Id, keyLess<Id>);
    if (id != idIndex.end() && id->first == gone.Id) idIndex.erase(id);
    if (gone.Locator.IsShared()) {
      auto range = std::equal_range(
          locatorIndex.begin(), locatorIndex.end(), std::make_pair(gone.Locator, 0),
          [](const std::pair<Locator, int>& a, const std::pair<Locator, int>& b) {
            return a.first < b.first;
          });
      locatorIndex.erase(range.first, range.second);
    }
    if (i != last) reindex(last, i);
  }
  return removed;
}

}  // namespace Oryol
