// Storage of the interned texts: 16 KiB chunks written one after another, never freed.
#pragma once

#include <cstdint>
#include <vector>

namespace Oryol {
namespace _priv {

class stringAtomTable;

class stringAtomBuffer {
 public:
  static constexpr int chunkSize = 16384;

  // One entry: this header, then the characters and a zero; 16-byte aligned.
  struct Header {
    const stringAtomTable* table;
    int32_t hash;
    int32_t length;
    const char* str;
  };
  static_assert(sizeof(Header) == 24, "entry header is 24 bytes");

  // Copies the text into the newest chunk (a new one when it would reach its end).
  const Header* AddString(const stringAtomTable* table, int32_t hash, const char* str);

  int NumChunks() const { return static_cast<int>(chunks.size()); }

 private:
  void allocChunk();

  std::vector<char*> chunks;
  char* curPointer = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
