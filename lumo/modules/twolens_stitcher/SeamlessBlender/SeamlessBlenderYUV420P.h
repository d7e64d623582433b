// vlm::stitcher::SeamlessBlenderYUV420P: the seamless blender over the YUV420P template blender.
#pragma once

#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher {

class SeamlessBlenderYUV420P : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderYUV420P() = default;
  ~SeamlessBlenderYUV420P() override = default;

  void beforeInit() override;
};

}  // namespace stitcher
}  // namespace vlm
