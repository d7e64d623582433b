/*
 * Gives the YUV420P eye its defaulted constructor and destructor; blending is inherited from
 * Blender3DImpl.
 */
#include "multilens_stitcher/Blender3D/Blender3DYUV420P.h"

namespace vlm {
namespace stitcher_ostra {

Blender3DYUV420P::Blender3DYUV420P() = default;
Blender3DYUV420P::~Blender3DYUV420P() = default;

}  // namespace stitcher_ostra
}  // namespace vlm
