// The kernel RemoveWaterThenLut of both version-2 Metal correctors (this folder's and the
// player's): haze removal with the sampled transmission map, then the 3-D LUT by integer
// tetrahedral interpolation. Its Metal source and its C++ body for the CPU Metal device live
// here once; the correctors differ only in the 12-byte record of the LUT grid at buffer 1.
#pragma once

#include "platform/metal/mtl_kernel.h"

namespace lumo {
namespace underwater {

enum class LutRecord {
  kRangeStepNodes,  // value range, grid step, nodes per axis
  kStepCubeNodes,   // grid step, grid step cubed, nodes per axis (the player's)
};

// Bindings: texture 0 the frame (uint), 1 the transmission map (sampled), 2 the LUT nodes, 3 the
// output (float, 0 ... 1); buffer 0 the atmospheric light, buffer 1 the LUT record. A record of
// zeros applies no LUT.
const char* RemoveWaterThenLutSource(LutRecord record);
void RemoveWaterThenLut(const metal::kernel_arguments& args, const metal::thread_ids& ids,
                        LutRecord record);

}  // namespace underwater
}  // namespace lumo
