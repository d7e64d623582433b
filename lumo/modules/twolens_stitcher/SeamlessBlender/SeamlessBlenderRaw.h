// vlm::stitcher::SeamlessBlenderRaw: the seamless blender for raw (Bayer) frames. The raw
// template blender develops each frame; the belt flow is measured on its 8-bit sRGB grey and
// the developed 16-bit frame is blended into the caller's CV_16UC3 panorama.
//
//   SeamlessBlenderRaw b;            // through the interface: the facade forwards none of these
//   b.setDngParams(params);          // before the first blend
//   b.blendFrame(bayer, pano16);     // 0, or -1 with a level E record
#pragma once

#include <memory>

#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher {

class TemplateBlenderRaw;

class SeamlessBlenderRaw : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderRaw() = default;
  ~SeamlessBlenderRaw() override;

  // Keeps a copy of its own.
  void setDngParams(const lumo::DngImageParams& params) override;
  void beforeInit() override;
  int blendImage(cv::InputArray raw, cv::InputOutputArray out, bool videoMode) override;
  int blendImage(cv::InputArray raw, cv::InputOutputArray out) override {
    return blendImage(raw, out, false);
  }
  int blendFrame(cv::InputArray raw, cv::InputOutputArray out) override {
    return blendImage(raw, out, true);
  }
  using SeamlessBlenderImpl::blendFrame;
  using SeamlessBlenderImpl::blendImage;

 private:
  std::shared_ptr<lumo::DngImageParams> dngParams;
};

}  // namespace stitcher
}  // namespace vlm
