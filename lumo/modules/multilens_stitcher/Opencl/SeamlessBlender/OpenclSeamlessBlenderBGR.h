// The OpenCL seamless blender bound to BGR frames: its template blender is of that format.
#pragma once

#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclSeamlessBlenderBGR : public OpenclSeamlessBlenderImpl {
 public:
  OpenclSeamlessBlenderBGR();
  ~OpenclSeamlessBlenderBGR() override;

  void beforeInit() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
