// The OpenCL stereo eye for NV12 frames; the format shows only in the planes handed to it.
#pragma once

#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclBlender3DNV12 : public OpenclBlender3DImpl {
 public:
  OpenclBlender3DNV12();
  ~OpenclBlender3DNV12() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
