// The group tag of resources: taken from the top of a label stack at creation, and the unit
// in which resources are destroyed.
#pragma once

#include <cstdint>

namespace Oryol {

class ResourceLabel {
 public:
  static constexpr uint32_t Invalid = 0xFFFFFFFF;
  static constexpr uint32_t All = 0xFFFFFFFE;      // destruction only: every label
  static constexpr uint32_t Default = 0xFFFFFFFD;  // the bottom of every label stack

  uint32_t Value = Invalid;

  constexpr ResourceLabel() = default;
  constexpr ResourceLabel(uint32_t value) : Value(value) {}
  constexpr bool IsValid() const { return Value != Invalid; }
  constexpr bool operator==(const ResourceLabel& rhs) const { return Value == rhs.Value; }
  constexpr bool operator!=(const ResourceLabel& rhs) const { return Value != rhs.Value; }
  constexpr bool operator<(const ResourceLabel& rhs) const { return Value < rhs.Value; }
};

}  // namespace Oryol
