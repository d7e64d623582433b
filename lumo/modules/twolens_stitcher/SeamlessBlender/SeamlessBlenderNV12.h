// vlm::stitcher::SeamlessBlenderNV12: the seamless blender over the NV12 template blender.
#pragma once

#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher {

class SeamlessBlenderNV12 : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderNV12() = default;
  ~SeamlessBlenderNV12() override = default;

  void beforeInit() override;
};

}  // namespace stitcher
}  // namespace vlm
