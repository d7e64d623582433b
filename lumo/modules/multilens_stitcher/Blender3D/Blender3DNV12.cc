/*
 * Gives the NV12 eye its defaulted constructor and destructor; blending is inherited from
 * Blender3DImpl.
 */
#include "multilens_stitcher/Blender3D/Blender3DNV12.h"

namespace vlm {
namespace stitcher_ostra {

Blender3DNV12::Blender3DNV12() = default;
Blender3DNV12::~Blender3DNV12() = default;

}  // namespace stitcher_ostra
}  // namespace vlm
