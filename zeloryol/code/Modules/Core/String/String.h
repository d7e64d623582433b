// An immutable, reference-counted string: copies share one buffer.
#pragma once

#include <atomic>
#include <cstdint>

namespace Oryol {

class String {
 public:
  String() = default;
  String(const char* cstr);
  // endIndex -1: to the end of the text. The copy also stops at the text's terminating zero.
  String(const char* ptr, int startIndex, int endIndex);
  String(const String& rhs);
  String(String&& rhs) noexcept;
  ~String();

  String& operator=(const String& rhs);
  String& operator=(String&& rhs) noexcept;
  String& operator=(const char* cstr);

  const char* AsCStr() const;
  int Length() const;
  bool Empty() const;
  // Number of owners of the shared buffer; 0 for the empty string.
  int RefCount() const;

 private:
  // One Memory::Alloc block of length + 9 bytes: count, length, characters, zero.
  struct Buffer {
    std::atomic<int32_t> refCount;
    int32_t length;
    char* chars() { return reinterpret_cast<char*>(this) + 8; }
  };
  static_assert(sizeof(std::atomic<int32_t>) == 4, "buffer head is 8 bytes");

  void create(const char* ptr, int len);
  void addRef();
  void release();

  Buffer* data = nullptr;
  const char* str = nullptr;
};

namespace _priv {
// The end of the range [start, end) of `ptr` (end -1: the text's length), never past the
// text's terminating zero.
int clampedEndIndex(const char* ptr, int startIndex, int endIndex);
}  // namespace _priv

}  // namespace Oryol
