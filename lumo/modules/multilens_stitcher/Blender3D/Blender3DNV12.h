// The CPU stereo eye for NV12 frames; the format is handled inside Blender3DImpl.
#pragma once

#include "multilens_stitcher/Blender3D/Blender3DImpl.h"

namespace vlm {
namespace stitcher_ostra {

class Blender3DNV12 : public Blender3DImpl {
 public:
  Blender3DNV12();
  ~Blender3DNV12() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
