// The CPU seamless blender bound to NV12 frames (a luma and an interleaved chroma plane): its template blender is of that format.
#pragma once

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class SeamlessBlenderNV12 : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderNV12();
  ~SeamlessBlenderNV12() override;

  void beforeInit() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
