// Single-image HDR, version 2, with Metal: the GPU shrinks the frame to the grey working image
// and does the full-size colour transfer; the CPU does the working-size analysis. Video is
// pipelined one frame deep on both paths (pixel buffers and matrices): the call for frame n
// delivers frame n - 1, the first answers -20 and a flush delivers the last.
#pragma once

#include <memory>
#include <vector>

#include "HDR/single_image_hdr_base.h"
#include "kerfabase/parallel_rows.h"
#include "metal/metal_context.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {

class singleImageHdrMetalV2 : public singleImageHdrBase {
 public:
  singleImageHdrMetalV2();
  ~singleImageHdrMetalV2() override;

  aError init(int width, int height) override;
  aError initMetalRes(int frameWidth, int frameHeight, int workWidth, int workHeight,
                      const cv::Mat& saturation);
  aError hdrImage(const cv::Mat& in, cv::Mat& out) override;
  aError hdrVideoFrame(const cv::Mat& in, cv::Mat& out) override;
  aError hdrCpuMatImplement(const cv::Mat& in, cv::Mat& out);

  void setSrcTexture(const std::vector<CVPixelBufferRef>& src);
  void setDstTexture(const CVPixelBufferRef dst);
  aError update(bool flush);
  aError update(std::shared_ptr<MetalTexture> dst, bool flush);

  std::shared_ptr<MetalCommandBuffer> Cvt2ScaledGraySubmit(int i);
  std::shared_ptr<MetalCommandBuffer> calcHdrSubmit(std::shared_ptr<MetalTexture> dst, int i);
  aError calcHdrAndDownload(std::shared_ptr<MetalTexture> dst, cv::Mat& out);
  void downloadAndConvert(std::shared_ptr<MetalTexture> texture, cv::Mat& out);

  int frameCount() const { return frameCount_; }
  const std::shared_ptr<MetalTexture>& dstTexture() const { return dstTexture_; }

 private:
  // The CPU half of a frame: I2, I3, weights and the fusion from the I1 in place.
  void analyse();
  aError uploadFused();

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> greyPipeline_;
  std::shared_ptr<MetalComputePipelineState> hdrPipeline_;
  std::shared_ptr<MetalTexture> srcTextures_[2];
  std::shared_ptr<MetalTexture> dstTexture_;
  std::shared_ptr<MetalTexture> greyTextures_[2];
  std::shared_ptr<MetalTexture> fusedTexture_;
  std::shared_ptr<MetalTexture> saturationTexture_;
  std::vector<CVPixelBufferRef> srcBuffers_;
  CVPixelBufferRef dstBuffer_ = nullptr;
  int mode_ = 1;  // matrix path: 1 still image, 2 video
  bool flushed_ = false;
  int frameCount_ = 0;
  kerfa::TaskGroup downloadTasks_;
  cv::Mat staging_;
};

}  // namespace lumo
