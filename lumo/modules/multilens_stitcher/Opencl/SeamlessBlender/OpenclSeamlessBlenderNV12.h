// The OpenCL seamless blender bound to NV12 frames: its template blender is of that format.
#pragma once

#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclSeamlessBlenderNV12 : public OpenclSeamlessBlenderImpl {
 public:
  OpenclSeamlessBlenderNV12();
  ~OpenclSeamlessBlenderNV12() override;

  void beforeInit() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
