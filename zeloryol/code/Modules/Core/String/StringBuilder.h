// A growable text buffer for assembling and searching text; not shared between threads.
#pragma once

#include "Core/String/String.h"

namespace Oryol {

class StringBuilder {
 public:
  StringBuilder() = default;
  explicit StringBuilder(const char* cstr) { Append(cstr); }
  ~StringBuilder();
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;

  // endIndex -1: to the end of the text; the text must not lie inside this builder.
  void Append(const char* ptr, int startIndex, int endIndex);
  void Append(const char* cstr);  // null appends nothing
  void Append(const String& str);

  String GetString() const;
  const char* AsCStr() const { return buffer ? buffer : ""; }
  int Length() const { return size; }
  int Capacity() const { return capacity; }

  // Replaces every occurrence of match, scanning from the start; returns the count.
  int SubstituteAll(const char* match, const char* subst);
  bool Contains(const char* str) const;

 private:
  // Makes room for numChars more characters and the terminating zero.
  void ensureRoom(int numChars);

  char* buffer = nullptr;
  int capacity = 0;
  int size = 0;
};

}  // namespace Oryol
