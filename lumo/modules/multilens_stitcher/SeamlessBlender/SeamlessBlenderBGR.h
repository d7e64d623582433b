// The CPU seamless blender bound to BGR frames: its template blender is of that format.
#pragma once

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class SeamlessBlenderBGR : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderBGR();
  ~SeamlessBlenderBGR() override;

  void beforeInit() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
