// The interface between a cache-backed byte source and the cache in front of the network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cache/rtc_buffer.h"

namespace vlm {

struct BasicSourceInfo {
  int64_t filesize = 0;  // 0 or less: unknown
  int32_t seekable = -1;  // -1 unknown, 0 no, 1 yes
};

class AbstractSourceCache {
 public:
  virtual ~AbstractSourceCache() = default;
  // Copies cached bytes that start at offset into dst; *read is 0 when nothing is cached there.
  virtual int ReadData(int64_t offset, rtc::ArrayView<uint8_t> dst, size_t* read) = 0;
  // Stores bytes the source delivered at offset.
  virtual int WriteData(int64_t offset, rtc::ArrayView<const uint8_t> data) = 0;
  virtual void SetSourceInfo(BasicSourceInfo info) = 0;
  virtual void GetSourceInfo(BasicSourceInfo* info) = 0;
  // Whether a source may use the cache now.
  virtual bool IsEnabled() { return false; }
  // The source's error (an FFmpeg code), so that a failed open does not keep its bytes.
  virtual void SetSourceError(int error) = 0;
};

}  // namespace vlm
