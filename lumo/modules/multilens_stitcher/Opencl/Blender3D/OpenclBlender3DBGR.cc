/*
 * Gives the BGR eye its constructor and destructor; blending is inherited unchanged.
 */
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DBGR.h"

namespace vlm {
namespace stitcher_ostra {

OpenclBlender3DBGR::OpenclBlender3DBGR() = default;
OpenclBlender3DBGR::~OpenclBlender3DBGR() = default;

}  // namespace stitcher_ostra
}  // namespace vlm
