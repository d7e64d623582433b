// A fixed array of resource records with a FIFO of free records and a unique stamp per
// allocation, so a stale Id never matches its slot again.
#pragma once

#include <deque>
#include <vector>

#include "Core/Assertion.h"
#include "Core/Log.h"
#include "Gfx/GfxTypes.h"
#include "Resource/Id.h"

namespace Oryol {
namespace _priv {

template <class T>
class gfxResourcePool {
 public:
  void Setup(uint16_t resType, int poolSize) {
    o_assert(!valid && poolSize > 0 && poolSize <= 0xFFFF);
    valid = true;
    type = resType;
    frameCounter = 0;
    uniqueCounter = 0;
    records.assign(size_t(poolSize), T());
    freeSlots.clear();
    for (int i = 0; i < poolSize; i++) {
      records[size_t(i)].Clear();
      freeSlots.push_back(uint16_t(i));
    }
  }
  void Discard() {
    valid = false;
    records.clear();
    freeSlots.clear();
  }
  bool IsValid() const { return valid; }
  int Size() const { return int(records.size()); }
  int NumFreeSlots() const { return int(freeSlots.size()); }
  void Update() { frameCounter++; }

  // The invalid Id, with one Error record, when every slot is taken.
  Id AllocId() {
    if (freeSlots.empty()) {
      Log::Error("ResourcePool::AllocId(): pool full (type: '%d', size: '%d')\n", int(type),
                 Size());
      return Id::InvalidId();
    }
    // The all-ones stamp reads as the invalid Id.
    if (uniqueCounter == Id::InvalidUniqueStamp) uniqueCounter++;
    const Id::UniqueStampT stamp = uniqueCounter++;
    const uint16_t slot = freeSlots.front();
    freeSlots.pop_front();
    return Id(stamp, slot, type);
  }

  T& Assign(const Id& id, ResourceState::Code state) {
    T& res = records[id.SlotIndex];
    res.Id = id;
    res.State = state;
    res.FrameCount = frameCounter;
    return res;
  }

  void UpdateState(const Id& id, ResourceState::Code state) {
    T& res = records[id.SlotIndex];
    if (res.Id == id) {
      res.State = state;
      res.FrameCount = frameCounter;
    } else {
      Log::Warn("ResourcePool::UpdateState(): id not in pool (type: '%d', slot: '%d')\n",
                int(id.Type), int(id.SlotIndex));
    }
  }

  // Frees the slot; a slot that no longer holds this Id is left alone.
  void Unassign(const Id& id) {
    if (id.SlotIndex >= records.size() || records[id.SlotIndex].Id != id) {
      Log::Warn("ResourcePool::Unassign(): id not in pool (type: '%d', slot: '%d')\n",
                int(id.Type), int(id.SlotIndex));
      return;
    }
    Release(id.SlotIndex);
  }
  // Frees a slot whose record the factory may already have cleared.
  void Release(uint16_t slot) {
    records[slot].Clear();
    freeSlots.push_back(slot);
  }

  // The record holding exactly this Id, whatever its state; null otherwise.
  T* Get(const Id& id) {
    if (!id.IsValid() || id.Type != type || id.SlotIndex >= records.size()) return nullptr;
    T& res = records[id.SlotIndex];
    return res.Id == id ? &res : nullptr;
  }
  // Only a Valid record resolves.
  T* Lookup(const Id& id) {
    T* res = Get(id);
    return (res != nullptr && res->State == ResourceState::Valid) ? res : nullptr;
  }
  ResourceState::Code QueryState(const Id& id) {
    T* res = Get(id);
    return res != nullptr ? res->State : ResourceState::Initial;
  }
  T& SlotAt(int index) { return records[size_t(index)]; }
  // Test seam: the stamp the next allocation starts from.
  void SetNextUniqueStamp(uint32_t stamp) { uniqueCounter = stamp; }

 private:
  bool valid = false;
  uint32_t frameCounter = 0;
  uint32_t uniqueCounter = 0;
  uint16_t type = 0;
  std::vector<T> records;
  std::deque<uint16_t> freeSlots;
};

}  // namespace _priv
}  // namespace Oryol
