// A resource handle: pool slot, resource type and the slot's unique stamp, as one 64-bit value.
// A stale Id never matches its slot again, because slots are reused with a new stamp.
#pragma once

#include <cstdint>

namespace Oryol {

class Id {
 public:
  typedef uint16_t SlotIndexT;
  typedef uint16_t TypeT;
  typedef uint32_t UniqueStampT;
  static constexpr SlotIndexT InvalidSlotIndex = 0xFFFF;
  static constexpr TypeT InvalidType = 0xFFFF;
  static constexpr UniqueStampT InvalidUniqueStamp = 0xFFFFFFFF;

  SlotIndexT SlotIndex = InvalidSlotIndex;
  TypeT Type = InvalidType;
  UniqueStampT UniqueStamp = InvalidUniqueStamp;

  constexpr Id() = default;
  constexpr Id(UniqueStampT stamp, SlotIndexT slot, TypeT type)
      : SlotIndex(slot), Type(type), UniqueStamp(stamp) {}
  static constexpr Id InvalidId() { return Id(); }

  constexpr bool IsValid() const { return UniqueStamp != InvalidUniqueStamp; }
  constexpr uint64_t Value() const {
    return uint64_t(SlotIndex) | (uint64_t(Type) << 16) | (uint64_t(UniqueStamp) << 32);
  }
  constexpr bool operator==(const Id& rhs) const { return Value() == rhs.Value(); }
  constexpr bool operator!=(const Id& rhs) const { return Value() != rhs.Value(); }
  constexpr bool operator<(const Id& rhs) const { return Value() < rhs.Value(); }
};

}  // namespace Oryol
