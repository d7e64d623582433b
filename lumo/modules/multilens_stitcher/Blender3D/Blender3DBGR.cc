/*
 * Defines only the defaulted constructor and destructor; blending is inherited from Blender3DImpl.
 */
#include "multilens_stitcher/Blender3D/Blender3DBGR.h"

namespace vlm {
namespace stitcher_ostra {

Blender3DBGR::Blender3DBGR() = default;
Blender3DBGR::~Blender3DBGR() = default;

}  // namespace stitcher_ostra
}  // namespace vlm
