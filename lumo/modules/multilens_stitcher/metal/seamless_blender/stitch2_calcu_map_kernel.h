// The seam-map kernels of the Metal seamless blender: cutting the two strips of a seam out of
// the lenses' luma planes, and bending a lens's fisheye-to-sphere map along the seam's flow.
#pragma once

namespace vlm {
namespace stitcher_ostra {

// The Metal source; also the key of its library in the Metal context.
extern const char* const stitch2_calcu_map_kernel_srcs;

// Binds the kernel names of the source to their bodies on the CPU Metal device. Call before
// compiling the source; true once the bodies are registered.
bool RegisterStitch2CalcuMapKernels();

}  // namespace stitcher_ostra
}  // namespace vlm
