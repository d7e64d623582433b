/*
 * Gives the NV12 eye its constructor and destructor; blending is inherited unchanged.
 */
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DNV12.h"

namespace vlm {
namespace stitcher_ostra {

OpenclBlender3DNV12::OpenclBlender3DNV12() = default;
OpenclBlender3DNV12::~OpenclBlender3DNV12() = default;

}  // namespace stitcher_ostra
}  // namespace vlm
