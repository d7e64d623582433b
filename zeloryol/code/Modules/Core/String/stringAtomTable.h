// The process-wide table of interned texts: 1024 buckets of entries sorted by text.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Core/String/stringAtomBuffer.h"

namespace Oryol {
namespace _priv {

class stringAtomTable {
 public:
  static constexpr int numBuckets = 1024;

  // Created on first use and never freed.
  static stringAtomTable* singletonPtr();

  static int32_t HashForString(const char* str);
  // The entry of the text, or null.
  const stringAtomBuffer::Header* Find(int32_t hash, const char* str);
  // The entry of the text, made when missing.
  const stringAtomBuffer::Header* Add(int32_t hash, const char* str);

  int NumEntries();

 private:
  stringAtomTable() = default;
  // Index of the first entry whose text is not less than str.
  static size_t lowerBound(const std::vector<const stringAtomBuffer::Header*>& bucket,
                           const char* str);
  static const stringAtomBuffer::Header* match(
      const std::vector<const stringAtomBuffer::Header*>& bucket, size_t at, int32_t hash,
      const char* str);

  stringAtomBuffer stringBuffer;
  int numEntries = 0;
  std::vector<const stringAtomBuffer::Header*> buckets[numBuckets];
  std::mutex mutex;
};

}  // namespace _priv
}  // namespace Oryol
