// The Metal preview back end: the VideoToolbox pixel buffers of the lens frames go to the
// seamless engine's Metal path untouched; only the finished NV12 panorama is copied into a
// frame and converted on the CPU.
#pragma once

#include <memory>

#include "stitch/multifisheye_blender.h"

namespace lumo {
class CVPixelBufferPack;
}

class MetalBlender : public MultifisheyeBlender {
 public:
  MetalBlender(StitchParam& param, bool unused);
  ~MetalBlender() override;

  bool init(vlm::MediaContext* context, int width, int height) override;
  // Images are not blended here: answers 0 and leaves `pano` as it was.
  int blend(cv::Mat& pano) override;
  // 0 with a new panorama; -1 (or the adapter's negative code) with `pano` untouched.
  int blend(std::shared_ptr<AVFrame>& pano, const BlendOptions& options) override;
  int blenderPlatform() const override { return 3; }
  int calculateBlenderType() override { return vlm::NV12_METAL; }

 private:
  std::shared_ptr<lumo::CVPixelBufferPack> outputBuffer;
};

namespace metal_blender_detail {

// The CoreVideo format of the panorama buffer for the strategy's bit type and the colour range.
OSType OutputBufferFormat(int bitType, int colorRange);

}  // namespace metal_blender_detail
