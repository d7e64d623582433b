// Block copy kernels of the block-matching estimator, one function per block size, and their
// registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flow/BlockFlow/sad_functions.h"

namespace lumo {
namespace block_flow {

// (destination block, its pitch in bytes, source block, its pitch in bytes). Pitches may be
// negative; the blocks must not overlap.
using copy_function_t = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch);

// The kernel for (width, height, pixel size in bytes), or null. The arch takes no part in the
// lookup: every value gives the portable kernel.
copy_function_t GetCopyFunction(int width, int height, int pixelSize, arch_t arch);

template <int W, int H, typename T>
void Copy_C(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch) {
  for (int y = 0; y < H; ++y) {
    std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstPitch,
                src + static_cast<std::ptrdiff_t>(y) * srcPitch, W * sizeof(T));
  }
}

}  // namespace block_flow
}  // namespace lumo
