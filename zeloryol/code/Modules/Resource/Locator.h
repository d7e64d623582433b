// The optional name under which a resource is shared: a second creation under the same name
// gets the first resource.
#pragma once

#include <cstdint>

#include "Core/String/StringAtom.h"

namespace Oryol {

class Locator {
 public:
  static constexpr uint32_t DefaultSignature = 0xFFFFFFFE;  // made from a name
  static constexpr uint32_t NonSharedSignature = 0xFFFFFFFF;

  StringAtom Location;
  uint32_t Signature = NonSharedSignature;

  Locator() = default;
  Locator(const StringAtom& location) : Location(location), Signature(DefaultSignature) {}
  Locator(const char* location) : Location(location), Signature(DefaultSignature) {}
  static Locator NonShared() { return Locator(); }

  bool IsShared() const { return Signature != NonSharedSignature; }
  bool operator==(const Locator& rhs) const {
    return Signature == rhs.Signature && Location == rhs.Location;
  }
  bool operator!=(const Locator& rhs) const { return !(*this == rhs); }
  // By signature, then by the atom's identity.
  bool operator<(const Locator& rhs) const {
    if (Signature != rhs.Signature) return Signature < rhs.Signature;
    return Location < rhs.Location;
  }
};

}  // namespace Oryol
