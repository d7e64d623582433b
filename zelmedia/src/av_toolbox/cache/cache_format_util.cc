#include "cache/cache_format_util.h"

#include <zlib.h>

namespace vlm {
namespace cache_format {

uint32_t Crc32(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  constexpr size_t kChunk = 1u << 30;  // zlib takes lengths as uInt
  while (size > 0) {
    const size_t n = size < kChunk ? size : kChunk;
    crc = crc32(crc, data, static_cast<uInt>(n));
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace cache_format
}  // namespace vlm
