// The OpenCL stereo eye for BGR frames; the format shows only in the planes handed to it.
#pragma once

#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclBlender3DBGR : public OpenclBlender3DImpl {
 public:
  OpenclBlender3DBGR();
  ~OpenclBlender3DBGR() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
