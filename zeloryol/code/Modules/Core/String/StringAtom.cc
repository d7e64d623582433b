/*
 * Turns C strings into atoms, so that equal texts end up with the same entry pointer.
 * setupFromCString hashes the text and asks the process-wide table for it with Find, falling back
 * to Add, which stores a missing text through stringAtomBuffer::AddString. Both table calls hold
 * the table's mutex; the buffer has no lock of its own and relies on the one Add holds. Entries
 * stay at fixed addresses because chunks are neither moved nor freed, so an atom needs just the
 * pointer.
 */
#include "Core/String/StringAtom.h"

#include <cstring>
#include <functional>

#include "Core/Log.h"
#include "Core/Memory.h"
#include "Core/String/stringAtomTable.h"

namespace Oryol {

namespace _priv {

void stringAtomBuffer::allocChunk() {
  char* chunk = static_cast<char*>(Memory::Alloc(chunkSize));
  chunks.push_back(chunk);
  curPointer = chunk;
}

const stringAtomBuffer::Header* stringAtomBuffer::AddString(const stringAtomTable* table,
                                                            int32_t hash, const char* str) {
  o_assert(nullptr != table);
  o_assert(nullptr != str);
  if (chunks.empty()) allocChunk();
  const int len = static_cast<int>(std::strlen(str));
  const int requiredSize = static_cast<int>(sizeof(Header)) + len + 1;
  // With the 24-byte header and the zero, the longest text accepted has 16358 characters: 24 +
  // 16358 + 1 = 16383.
  o_assert(requiredSize < this->chunkSize);
  if (curPointer + requiredSize >= chunks.back() + chunkSize) allocChunk();
  Header* head = reinterpret_cast<Header*>(curPointer);
  char* chars = curPointer + sizeof(Header);
  head->table = table;
  head->hash = hash;
  head->length = len;
  head->str = chars;
  std::memcpy(chars, str, static_cast<size_t>(len) + 1);
  // Rounds the address up to 16 for the next header: a 5-character text takes 30 bytes, so the
  // next entry starts 32 bytes on.
  const uintptr_t next = reinterpret_cast<uintptr_t>(curPointer) + static_cast<uintptr_t>(requiredSize);
  curPointer += ((next + 15) & ~uintptr_t(15)) - reinterpret_cast<uintptr_t>(curPointer);
  return head;
}

stringAtomTable* stringAtomTable::singletonPtr() {
  // Never deleted, so atoms in static objects can still be read during exit.
  static stringAtomTable* table = new stringAtomTable;
  return table;
}

int32_t stringAtomTable::HashForString(const char* str) {
  uint32_t h = 0;
  for (const char* p = str; *p; ++p) {
    // Bytes are sign-extended by way of int8_t, so the hash is the same whether char is signed or
    // not.
    h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    h *= 1025u;
    h ^= h >> 6;
  }
  h *= 9u;
  h ^= h >> 11;
  h *= 32769u;
  return static_cast<int32_t>(h);
}

// Needs a bucket sorted by strcmp. For "b" in {"a", "c"}, hi drops to 1, then lo rises to 1: the
// slot where "b" belongs.
size_t stringAtomTable::lowerBound(const std::vector<const stringAtomBuffer::Header*>& bucket,
                                   const char* str) {
  size_t lo = 0;
  size_t hi = bucket.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (std::strcmp(bucket[mid]->str, str) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

const stringAtomBuffer::Header* stringAtomTable::match(
    const std::vector<const stringAtomBuffer::Header*>& bucket, size_t at, int32_t hash,
    const char* str) {
  // The index may equal bucket.size(), so the range test comes first.
  if (at < bucket.size() && bucket[at]->hash == hash && std::strcmp(bucket[at]->str, str) == 0) {
    return bucket[at];
  }
  return nullptr;
}

const stringAtomBuffer::Header* stringAtomTable::Find(int32_t hash, const char* str) {
  std::lock_guard<std::mutex> lock(mutex);
  // The mask works as a modulo because numBuckets is a power of two: "a" hashes to 0xCA2E9442,
  // whose low ten bits give bucket 66.
  const auto& bucket = buckets[static_cast<uint32_t>(hash) & (numBuckets - 1)];
  return match(bucket, lowerBound(bucket, str), hash, str);
}

const stringAtomBuffer::Header* stringAtomTable::Add(int32_t hash, const char* str) {
  std::lock_guard<std::mutex> lock(mutex);
  auto& bucket = buckets[static_cast<uint32_t>(hash) & (numBuckets - 1)];
  const size_t at = lowerBound(bucket, str);
  // Another thread may have added it since Find.
  if (const stringAtomBuffer::Header* found = match(bucket, at, hash, str)) return found;
  const stringAtomBuffer::Header* entry = stringBuffer.AddString(this, hash, str);
  numEntries++;
  bucket.insert(bucket.begin() + static_cast<std::ptrdiff_t>(at), entry);
  return entry;
}

int stringAtomTable::NumEntries() {
  std::lock_guard<std::mutex> lock(mutex);
  return numEntries;
}

}  // namespace _priv

void StringAtom::setupFromCString(const char* cstr) {
  if (cstr == nullptr || cstr[0] == 0) {
    data = nullptr;
    return;
  }
  _priv::stringAtomTable* table = _priv::stringAtomTable::singletonPtr();
  const int32_t hash = _priv::stringAtomTable::HashForString(cstr);
  data = table->Find(hash, cstr);
  if (data == nullptr) data = table->Add(hash, cstr);
}

void StringAtom::copy(const StringAtom& rhs) {
  if (rhs.data != nullptr) {
    o_assert(rhs.data->table == _priv::stringAtomTable::singletonPtr());
  }
  data = rhs.data;
}

bool StringAtom::operator==(const char* cstr) const {
  if (data == nullptr) return cstr == nullptr || cstr[0] == 0;
  if (cstr == nullptr) return false;
  return std::strcmp(data->str, cstr) == 0;
}

bool StringAtom::operator<(const StringAtom& rhs) const {
  // The empty atom has no entry; it orders before every other.
  if (data != nullptr && rhs.data != nullptr) {
    o_assert(this->data->table == rhs.data->table);
  }
  // std::less orders pointers into different chunks, which a plain < does not guarantee.
  return std::less<const void*>()(data, rhs.data);
}

}  // namespace Oryol
