// vlm::stitcher::SeamlessBlenderMetal: the seamless blender whose belt images are remapped by a
// Metal kernel (grey input textures, the two fisheye-to-line maps as RG32Float textures) and
// read back; the dynamic stitcher measures the flow and the band warp runs as on the CPU.
//
//   SeamlessBlenderMetal b;                      // the facade's type 19
//   b.setOptflowType(vlm::DYNAMIC_STITCHER);
//   if (b.init(offset).code != 0) return;        // -30 naming what Metal could not make
//   b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
//   b.setFrame(cv::InputArray(grey));            // or setFrame(leftPixelBuffer, rightPixelBuffer)
//
// Everything runs on the caller's thread; each frame's GPU work is committed and waited for.
#pragma once

#include <memory>

#include "metal/metal_context.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher {

class SeamlessBlenderMetal : public SeamlessBlenderImpl {
 public:
  SeamlessBlenderMetal() = default;
  ~SeamlessBlenderMetal() override;

  // The CPU set-up, then the context, the map and belt textures and the belt pipeline.
  lumo::aError init(const std::string& offset) override;
  void setFisheye2SphereMap(cv::InputArray map) override;
  void setFisheye2SphereMapForStillVane(cv::InputArray map) override;
  int setFrame(cv::InputArray frame) override;
  int setFrame(cv::InputArray left, cv::InputArray right) override;
  // Wraps each pixel buffer into a texture once, re-wrapping only a new pointer.
  int setFrame(void* leftPixelBuffer, void* rightPixelBuffer) override;
  using SeamlessBlenderImpl::setFrame;

  bool initMapLineInputSources(cv::Size size);
  std::shared_ptr<lumo::MetalCommandBuffer> ConfigKernelMapLineImage();
  lumo::aError MapLineImage(cv::Mat& leftBelt, cv::Mat& rightBelt);
  void GetFish2LineMap();
  int GetFish2SphereMap(cv::Mat& map, int frameMode);

 protected:
  friend class SeamlessBlenderMetalTestPeer;

 private:
  lumo::aError makeResources();

  bool inputSourcesReady = false;
  cv::Size inputSize;
  std::shared_ptr<lumo::MetalContext> metalContext;
  std::shared_ptr<lumo::MetalTexture> leftInputTexture;
  std::shared_ptr<lumo::MetalTexture> rightInputTexture;
  std::shared_ptr<lumo::MetalTexture> leftMapTexture, rightMapTexture;
  std::shared_ptr<lumo::MetalTexture> leftBeltTexture, rightBeltTexture;
  std::shared_ptr<lumo::MetalComputePipelineState> mapLinePipeline;
  void* leftPixelBuffer = nullptr;
  void* rightPixelBuffer = nullptr;
};

}  // namespace stitcher
}  // namespace vlm
