// The OpenCL seamless blender bound to YUV420P frames: its template blender is of that format.
#pragma once

#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class OpenclSeamlessBlenderYUV420P : public OpenclSeamlessBlenderImpl {
 public:
  OpenclSeamlessBlenderYUV420P();
  ~OpenclSeamlessBlenderYUV420P() override;

  void beforeInit() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
