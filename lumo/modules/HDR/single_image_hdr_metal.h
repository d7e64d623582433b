// Single-image HDR, version 1, with Metal: the working-size luminance runs on the CPU (the
// base's cpuStep), the full-size colour transfer on the GPU, and with pixel buffers the shrink
// to the grey working image too. Video is pipelined one frame deep: the call for frame n
// delivers frame n - 1 (the first answers -20, a flush delivers the last).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HDR/single_image_hdr_base.h"
#include "metal/metal_context.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {

class singleImageHdrMetal : public singleImageHdrBase {
 public:
  singleImageHdrMetal();
  ~singleImageHdrMetal() override;

  aError init(int width, int height) override;
  aError hdrImage(const cv::Mat& in, cv::Mat& out) override;
  aError hdrVideoFrame(const cv::Mat& in, cv::Mat& out) override;

  void setInputCvPixBuffer(const std::vector<CVPixelBufferRef>& src);
  void setOutputCvPixBuffer(const CVPixelBufferRef dst);
  aError updateInputCvPixBuffer(bool flush);

  std::shared_ptr<MetalCommandBuffer> EncodeConverter(int i);
  std::shared_ptr<MetalCommandBuffer> EncodeEnhance(const cv::Mat& colour, const cv::Mat& grey,
                                                    const cv::Mat& fused, float weight, int i);
  void downloadAndConvert(std::shared_ptr<MetalTexture> texture, cv::Mat& out);

  // For inspection: the textures the passes read and write.
  size_t sourceTextureCount() const { return srcTextures_.size(); }
  const std::shared_ptr<MetalTexture>& hdrTexture() const { return hdrTexture_; }
  int64_t frameCounter() const { return frameCounter_; }

 private:
  aError waitFor(const std::shared_ptr<MetalCommandBuffer>& cmd, const char* pass);
  bool ensureContext();

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> enhancePipeline_;
  std::shared_ptr<MetalComputePipelineState> greyPipeline_;
  std::vector<std::shared_ptr<MetalTexture>> srcTextures_;
  std::vector<std::shared_ptr<MetalTexture>> greyTextures_;
  std::vector<std::shared_ptr<MetalTexture>> skinTextures_;
  std::shared_ptr<MetalTexture> ehTexture_;
  std::shared_ptr<MetalTexture> hdrTexture_;
  std::shared_ptr<MetalBuffer> weightBuffer_;
  const std::string libraryName_ = "SIHV1";
  bool finished_ = false;
  std::vector<CVPixelBufferRef> srcBuffers_;
  CVPixelBufferRef dstBuffer_ = nullptr;
  int64_t frameCounter_ = 0;
  cv::Mat staging_;
};

}  // namespace lumo
