// BT.709 RGB to I420 in video range (16-235 luma, 16-240 chroma) or full range, with the
// converters' own BT.709 rows. Debian's libyuv has no BT.709 ("H420"/"F420") encoders.
#pragma once

#include <cstdint>

namespace zelrender {

// Byte order of the four-byte source pixels: RGBA (libyuv's "ABGR") or BGRA ("ARGB").
enum class RgbByteOrder { RGBA, BGRA };

// Chroma is the 2 x 2 mean (edge pixels repeated for an odd size). False for a non-positive
// size, a missing plane or a stride shorter than its row.
bool Bt709ToI420(const uint8_t* src, int srcStride, RgbByteOrder order, bool fullRange,
                 uint8_t* dstY, int strideY, uint8_t* dstU, int strideU, uint8_t* dstV,
                 int strideV, int width, int height);

}  // namespace zelrender
