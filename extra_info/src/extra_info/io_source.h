// The positioned byte source under the trailer readers and writers. Every operation returns 0 on
// success and a source-specific non-zero code on failure; the trailer code passes those codes up
// unchanged.
#pragma once

#include <cstdint>

namespace extra_info {

class IOSource {
 public:
  virtual ~IOSource() = default;
  virtual int GetSize(int64_t* size) = 0;
  // Exactly len bytes starting at pos.
  virtual int Read(uint8_t* buf, int len, int64_t pos) = 0;
  // A negative pos appends at the current end.
  virtual int Write(const uint8_t* data, int len, int64_t pos) = 0;
  virtual int Truncate(int64_t size) = 0;
};

}  // namespace extra_info
