// The CPU stereo eye for BGR frames; the format is handled inside Blender3DImpl.
#pragma once

#include "multilens_stitcher/Blender3D/Blender3DImpl.h"

namespace vlm {
namespace stitcher_ostra {

class Blender3DBGR : public Blender3DImpl {
 public:
  Blender3DBGR();
  ~Blender3DBGR() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
