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
  // A colour still is turned grey first; prints "setImage time:" with the seconds on success.
  int setImage(cv::InputArray image) override;
  // One channel as it is, three turned grey; video mode.
  int setFrame(cv::InputArray frame) override;
  using SeamlessBlenderImpl::setFrame;
  using SeamlessBlenderImpl::setImage;
};

}  // namespace stitcher
}  // namespace vlm
