// The fixed-size sensor items of the metadata trailer as the render library reads them
// (little-endian, copied byte for byte).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Source/RawDataBuffer.h"

namespace zelrender {

#pragma pack(push, 1)
// Frame types 4 and 12.
struct RawExposureItem {
  int64_t timestamp;  // ms times the record's timestamp scale
  double exposure;    // shutter time, seconds
};
// Frame type 6.
struct RawTimelapseItem {
  int64_t timestamp;  // ms times the record's timestamp scale
};
// Frame type 9.
struct RawThreeAItem {
  uint32_t timestamp;  // ms
  uint8_t reserved0[12];
  uint32_t isoWord;  // ISO in bits 19-31
  uint8_t reserved1[28];
};
// Frame type 7.
struct RawGpsItem {
  int64_t timestamp;
  uint16_t order;  // orders records with equal timestamps
  uint8_t reserved[43];
};
struct RawTimeMapItem {
  double sourceTime;  // ms
  double originTime;  // ms
};
struct RawTimeMapRangeItem {
  uint8_t reserved[32];
};
// The 24-byte head of a time-map frame (type 128); range items, then map items follow.
struct RawTimeMapHeader {
  uint32_t rangeSize;
  uint32_t rangeCount;
  uint32_t mapSize;
  uint32_t mapCount;
  uint8_t reserved[8];
};
#pragma pack(pop)

static_assert(sizeof(RawExposureItem) == 16, "");
static_assert(sizeof(RawTimelapseItem) == 8, "");
static_assert(sizeof(RawThreeAItem) == 48, "");
static_assert(sizeof(RawGpsItem) == 53, "");
static_assert(sizeof(RawTimeMapItem) == 16, "");
static_assert(sizeof(RawTimeMapRangeItem) == 32, "");
static_assert(sizeof(RawTimeMapHeader) == 24, "");

// The first index whose key is not below target, or Count. A failed read ends the search at
// Count.
template <typename Item, typename Key>
size_t LowerBound(RawDataBufferBase& buffer, double target, Key key) {
  size_t lo = 0;
  size_t hi = buffer.Count();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    Item item;
    if (!buffer.Read(&item, mid)) return buffer.Count();
    if (target > key(item)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Whether a double holds a value that a signed 64-bit integer represents after truncation.
inline bool FitsInt64(double v) { return v >= -9223372036854775808.0 && v < 9223372036854775808.0; }
inline bool FitsInt32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

}  // namespace zelrender
