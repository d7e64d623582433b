/*
 * Keeps text in one heap buffer that grows on demand and is edited in place. Once something has
 * been appended, buffer holds size characters and a zero at buffer[size], which lets strstr and
 * AsCStr work on it directly; until then buffer is null, hence the size checks before searching.
 */
#include "Core/String/StringBuilder.h"

#include <cstring>

#include "Core/Log.h"
#include "Core/Memory.h"

namespace Oryol {

StringBuilder::~StringBuilder() { Memory::Free(buffer); }

// Grows by 128 bytes, or by numChars + 1 from 128 characters up: 5 characters into an empty
// builder give capacity 128, 200 give 201. Pointers into the old buffer are dead afterwards.
void StringBuilder::ensureRoom(int numChars) {
  if (size + numChars + 1 < capacity) return;
  const int newCapacity = capacity + (numChars >= 128 ? numChars + 1 : 128);
  char* newBuffer = static_cast<char*>(Memory::Alloc(newCapacity));
  if (buffer != nullptr) Memory::Copy(buffer, newBuffer, size + 1);
  Memory::Free(buffer);
  buffer = newBuffer;
  capacity = newCapacity;
}

void StringBuilder::Append(const char* ptr, int startIndex, int endIndex) {
  o_assert(ptr && ((ptr < this->buffer) || (ptr >= (this->buffer+this->size))));
  if (endIndex == -1) endIndex = startIndex + static_cast<int>(std::strlen(ptr + startIndex));
  o_assert(endIndex >= startIndex);
  endIndex = _priv::clampedEndIndex(ptr, startIndex, endIndex);
  const int numChars = endIndex - startIndex;
  if (numChars == 0) return;
  ensureRoom(numChars);
  Memory::Copy(ptr + startIndex, buffer + size, numChars);
  size += numChars;
  buffer[size] = 0;
}

void StringBuilder::Append(const char* cstr) {
  if (cstr != nullptr) Append(cstr, 0, -1);
}

void StringBuilder::Append(const String& str) {
  if (!str.Empty()) Append(str.AsCStr(), 0, str.Length());
}

String StringBuilder::GetString() const {
  if (size == 0) return String();
  return String(buffer, 0, size);
}

int StringBuilder::SubstituteAll(const char* match, const char* subst) {
  o_assert(match && subst);
  // An empty match would be found at each position, so the loop would never end.
  o_assert(match[0] != 0);
  if (size == 0) return 0;
  const int matchLen = static_cast<int>(std::strlen(match));
  const int substLen = static_cast<int>(std::strlen(subst));
  const int diff = substLen - matchLen;
  int count = 0;
  int pos = 0;
  while (pos <= size) {
    const char* found = std::strstr(buffer + pos, match);
    if (found == nullptr) break;
    // Kept as an index because ensureRoom may move the buffer.
    const int at = static_cast<int>(found - buffer);
    if (diff > 0) ensureRoom(diff);
    // Move the rest (with its zero) by the difference, then write the replacement.
    const int restStart = at + matchLen;
    std::memmove(buffer + restStart + diff, buffer + restStart,
                 static_cast<size_t>(size - restStart + 1));
    std::memcpy(buffer + at, subst, static_cast<size_t>(substLen));
    size += diff;
    // Skips the inserted text, so it is not matched again: replacing "a" by "aa" in "aXa" gives
    // "aaXaa" and a count of 2.
    pos = at + substLen;
    count++;
  }
  return count;
}

bool StringBuilder::Contains(const char* str) const {
  o_assert(str);
  if (size == 0) return false;
  return std::strstr(buffer, str) != nullptr;
}

}  // namespace Oryol
