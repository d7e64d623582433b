/*
 * Gives the YUV420P eye its constructor and destructor; all blending steps are inherited
 * unchanged.
 */
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DYUV420P.h"

namespace vlm {
namespace stitcher_ostra {

OpenclBlender3DYUV420P::OpenclBlender3DYUV420P() = default;
OpenclBlender3DYUV420P::~OpenclBlender3DYUV420P() = default;

}  // namespace stitcher_ostra
}  // namespace vlm
