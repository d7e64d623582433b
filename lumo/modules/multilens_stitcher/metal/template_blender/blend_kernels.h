// The Metal blend kernels of the template blender: the source text (also the library key of
// its pipelines) and the per-pixel arithmetic the kernels share.
//
// Kernels: `remap_src_f2s` (one lens's NV12 planes onto the map grid, into byte buffers) and
// the blend family `rotate_blend_`, `rotate_blend_color_`, `rotate_blend_flow_` and
// `rotate_blend_flow_color_`, each for 6 and 8 lenses. A blend grid is transposed: gid.x is
// the destination row, gid.y its column.
#pragma once

#include "platform/metal/mtl_kernel.h"

namespace vlm {
namespace stitcher_ostra {

extern const char* const stitch2_blend_kernel_srcs;

namespace metal_blend {

// Binds the C++ bodies of every kernel of `stitch2_blend_kernel_srcs` (once per process); true
// when all of them are this file's.
bool RegisterBlendKernels();

// Normalised texel-centre coordinate of map position (fx × w_ratio, fy × h_ratio): wrapped
// horizontally (on the sign of fx), clamped vertically.
metal::float2 GetMapNormCoord10(float fx, float fy, float w_ratio, float h_ratio, float map_w,
                                float map_h);
// A direction to normalised equirectangular coordinates: (1 at φ = 0 falling with φ, 0 at +z
// to 1 at −z).
metal::float2 TransCoordSphere2Map(const metal::float3& v);

}  // namespace metal_blend
}  // namespace stitcher_ostra
}  // namespace vlm
