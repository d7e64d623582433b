// An interned string: equal texts share one process-wide entry, so comparing atoms compares
// pointers. Entries live for the whole process.
#pragma once

#include <string>

#include "Core/String/String.h"
#include "Core/String/stringAtomBuffer.h"

namespace Oryol {

class StringAtom {
 public:
  StringAtom() = default;
  StringAtom(const char* cstr) { setupFromCString(cstr); }
  StringAtom(const std::string& str) { setupFromCString(str.c_str()); }
  StringAtom(const String& str) { setupFromCString(str.AsCStr()); }
  StringAtom(const StringAtom& rhs) { copy(rhs); }
  StringAtom& operator=(const StringAtom& rhs) {
    copy(rhs);
    return *this;
  }
  StringAtom& operator=(const char* cstr) {
    data = nullptr;
    setupFromCString(cstr);
    return *this;
  }

  bool operator==(const StringAtom& rhs) const { return data == rhs.data; }
  bool operator!=(const StringAtom& rhs) const { return data != rhs.data; }
  bool operator==(const char* cstr) const;
  bool operator!=(const char* cstr) const { return !(*this == cstr); }
  // By entry identity, not alphabetically; stable for the life of the process.
  bool operator<(const StringAtom& rhs) const;

  bool IsValid() const { return data != nullptr; }
  bool Empty() const { return data == nullptr; }
  void Clear() { data = nullptr; }
  const char* AsCStr() const { return data ? data->str : ""; }
  int Length() const { return data ? data->length : 0; }
  std::string AsString() const { return std::string(AsCStr(), static_cast<size_t>(Length())); }
  // The entry (null for the empty atom); its address is the atom's identity.
  const _priv::stringAtomBuffer::Header* Entry() const { return data; }

 private:
  void setupFromCString(const char* cstr);
  void copy(const StringAtom& rhs);

  const _priv::stringAtomBuffer::Header* data = nullptr;
};

}  // namespace Oryol
