// A byte source over a private, growable copy of a memory block (at most 2,147,483,647 bytes).
#pragma once

#include <cstdint>
#include <memory>

#include "extra_info/io_source.h"

namespace extra_info {

class MemorySource : public IOSource {
 public:
  // Copies size bytes of data.
  MemorySource(const uint8_t* data, int size);
  ~MemorySource() override;

  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  int GetSize(int64_t* size) override;                            // always 0
  int Read(uint8_t* buf, int len, int64_t pos) override;          // -1 outside the content
  int Write(const uint8_t* data, int len, int64_t pos) override;  // grows the block
  int Truncate(int64_t size) override;                            // -1 past the end

 private:
  std::unique_ptr<uint8_t[]> data_;
  int32_t size_ = 0;
};

}  // namespace extra_info
