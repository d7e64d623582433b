/*
 * Keeps file content in a heap block and serves positioned reads and writes on it. size_ is the
 * length of the content and bounds every read; Write may raise it and Truncate only lowers it.
 */
#include "extra_info/memory_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "extra_info/extra_info_format.h"

namespace extra_info {

MemorySource::MemorySource(const uint8_t* data, int size) {
  if (data == nullptr || size <= 0) return;
  data_.reset(new uint8_t[static_cast<size_t>(size)]);
  std::memcpy(data_.get(), data, static_cast<size_t>(size));
  size_ = size;
}

MemorySource::~MemorySource() = default;

int MemorySource::GetSize(int64_t* size) {
  *size = size_;
  return 0;
}

int MemorySource::Read(uint8_t* buf, int len, int64_t pos) {
  // pos is 64-bit, so the sum is not cut to int; a read ending exactly at size_ is allowed.
  if (pos < 0 || len < 0 || pos + len > size_) return -1;
  if (len > 0) std::memcpy(buf, data_.get() + pos, static_cast<size_t>(len));
  return 0;
}

int MemorySource::Write(const uint8_t* data, int len, int64_t pos) {
  if (len < 0 || (len > 0 && data == nullptr)) return -1;
  const int64_t at = pos < 0 ? size_ : pos;
  const int64_t end = at + len;
  if (end > kMaxTrailerSize) return -1;
  // With size_ 10, writing 4 bytes at 12 gives end 16: ten bytes are copied and bytes 10 and 11
  // become zero.
  if (end > size_) {
    // The block holds exactly the content: grow it to the new end.
    uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(end)];
    if (grown == nullptr) return -1;
    if (size_ > 0) std::memcpy(grown, data_.get(), static_cast<size_t>(size_));
    // A write that starts past the end leaves zero bytes in the gap.
    if (at > size_) std::memset(grown + size_, 0, static_cast<size_t>(at - size_));
    data_.reset(grown);
  }
  if (len > 0) std::memcpy(data_.get() + at, data, static_cast<size_t>(len));
  size_ = static_cast<int32_t>(std::max<int64_t>(size_, end));
  return 0;
}

int MemorySource::Truncate(int64_t size) {
  if (size < 0 || size > size_) return -1;
  // The block keeps its old allocation; a later growing write copies just the size_ bytes that
  // remain.
  size_ = static_cast<int32_t>(size);
  return 0;
}

}  // namespace extra_info
