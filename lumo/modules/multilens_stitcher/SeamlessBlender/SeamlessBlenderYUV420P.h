// The CPU seamless blender bound to YUV420P frames (three planes): its template blender is of that format.
#pragma once

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class SeamlessBlenderYUV420P : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderYUV420P();
  ~SeamlessBlenderYUV420P() override;

  void beforeInit() override;
};

}  // namespace stitcher_ostra
}  // namespace vlm
