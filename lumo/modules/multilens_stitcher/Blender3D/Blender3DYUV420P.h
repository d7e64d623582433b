// The CPU stereo eye for YUV420P frames; the format is handled inside Blender3DImpl.
#pragma once

#include "multilens_stitcher/Blender3D/Blender3DImpl.h"

namespace vlm {
namespace stitcher_ostra {

class Blender3DYUV420P : public Blender3DImpl {
 public:
  Blender3DYUV420P();
  ~Blender3DYUV420P() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
