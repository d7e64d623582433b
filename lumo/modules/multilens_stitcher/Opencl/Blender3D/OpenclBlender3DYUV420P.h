// The OpenCL stereo eye for YUV420P frames; the format shows only in the planes handed to it.
#pragma once

#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclBlender3DYUV420P : public OpenclBlender3DImpl {
 public:
  OpenclBlender3DYUV420P();
  ~OpenclBlender3DYUV420P() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
