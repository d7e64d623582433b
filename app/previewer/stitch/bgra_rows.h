// Rows of 4-byte pixels to 3-byte pixels (the fourth byte dropped), for frameToMat's banded
// conversions: the band is written by libyuv into a small buffer that stays in cache, and only
// the packed rows go out to the picture.
#pragma once

#include <cstdint>

namespace stitch_rows {

// Packs `width` pixels of src (4 bytes each) into dst (3 bytes each). With `streaming`, rows
// whose dst lies on a 32-byte boundary are written past the caches (for pictures far larger
// than them); StreamingDone must then follow before another thread reads dst.
using PackRowFun = void (*)(const uint8_t* src, uint8_t* dst, int width, bool streaming);

// The widest form this processor runs, or null when it has none (the caller uses libyuv).
PackRowFun BestPackRow();

void StreamingDone();

}  // namespace stitch_rows
