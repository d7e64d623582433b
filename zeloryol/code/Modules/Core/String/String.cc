/*
 * Keeps text in a counted, zero-terminated heap block that copies share and the last release
 * frees. Empty text has no block: data and str are both null, and the accessors turn that into an
 * empty C string and a length of 0. The two pointers must change together.
 */
#include "Core/String/String.h"

#include <cstring>
#include <new>
#include <utility>

#include "Core/Log.h"
#include "Core/Memory.h"

namespace Oryol {

namespace _priv {
// Ends the range at the first zero inside it. For "hello" from index 1, an end of 3 stays 3, 10
// becomes 5, and -1 also gives 5.
int clampedEndIndex(const char* ptr, int startIndex, int endIndex) {
  if (endIndex == -1) return startIndex + static_cast<int>(std::strlen(ptr + startIndex));
  if (endIndex <= startIndex) return endIndex;
  const void* zero = std::memchr(ptr + startIndex, 0, static_cast<size_t>(endIndex - startIndex));
  return zero ? static_cast<int>(static_cast<const char*>(zero) - ptr) : endIndex;
}
}  // namespace _priv

void String::create(const char* ptr, int len) {
  void* block = Memory::Alloc(len + 9);
  data = static_cast<Buffer*>(block);
  // The block is raw memory, so the atomic is constructed in place; its count of 1 stands for this
  // String.
  new (&data->refCount) std::atomic<int32_t>(1);
  data->length = len;
  Memory::Copy(ptr, data->chars(), len);
  data->chars()[len] = 0;
  str = data->chars();
}

void String::addRef() {
  if (data) data->refCount.fetch_add(1, std::memory_order_relaxed);
}

void String::release() {
  if (data == nullptr) return;
  if (data->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    o_assert(0 != this->data);
    o_assert(0 == this->data->refCount);
    Memory::Free(data);
  }
  data = nullptr;
  str = nullptr;
}

String::String(const char* cstr) {
  if (cstr != nullptr && cstr[0] != 0) create(cstr, static_cast<int>(std::strlen(cstr)));
}

// With an end of -1 the rest of the text must not be empty, since an end equal to startIndex fails
// the assertion. With an explicit end, a zero at startIndex gives an empty String.
String::String(const char* ptr, int startIndex, int endIndex) {
  o_assert(nullptr != ptr);
  if (endIndex == -1) endIndex = startIndex + static_cast<int>(std::strlen(ptr + startIndex));
  o_assert(startIndex < endIndex);
  if (ptr[startIndex] == 0) return;
  endIndex = _priv::clampedEndIndex(ptr, startIndex, endIndex);
  create(ptr + startIndex, endIndex - startIndex);
}

String::String(const String& rhs) : data(rhs.data), str(rhs.str) { addRef(); }

String::String(String&& rhs) noexcept : data(rhs.data), str(rhs.str) {
  rhs.data = nullptr;
  rhs.str = nullptr;
}

String::~String() { release(); }

String& String::operator=(const String& rhs) {
  // Strings that share a block need no work. This also covers self-assignment, where releasing
  // first could free the text.
  if (rhs.data != data) {
    release();
    data = rhs.data;
    str = rhs.str;
    addRef();
  }
  return *this;
}

String& String::operator=(String&& rhs) noexcept {
  if (&rhs != this) {
    release();
    data = rhs.data;
    str = rhs.str;
    rhs.data = nullptr;
    rhs.str = nullptr;
  }
  return *this;
}

String& String::operator=(const char* cstr) {
  // Built before the old buffer goes: the text may lie inside it.
  String copy(cstr);
  return *this = std::move(copy);
}

const char* String::AsCStr() const { return str ? str : ""; }
int String::Length() const { return data ? data->length : 0; }
bool String::Empty() const { return str == nullptr || str[0] == 0; }
int String::RefCount() const { return data ? data->refCount.load() : 0; }

}  // namespace Oryol
