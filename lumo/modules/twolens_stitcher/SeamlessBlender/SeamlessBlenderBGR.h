// vlm::stitcher::SeamlessBlenderBGR: the seamless blender over the BGR template blender.
#pragma once

#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher {

class SeamlessBlenderBGR : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderBGR() = default;
  ~SeamlessBlenderBGR() override = default;

  void beforeInit() override;
};

}  // namespace stitcher
}  // namespace vlm
