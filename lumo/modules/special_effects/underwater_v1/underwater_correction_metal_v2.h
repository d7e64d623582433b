// The player's version-2 Metal corrector: compensation, brightening and the quarter-size haze
// estimate on the CPU (the player's four-channel routines), haze removal and the LUT in the
// shared kernel RemoveWaterThenLut. Video runs one frame behind. Its LUT is the loaded table as
// it is (no blend), uploaded by SetLut with the grid record (step, step cubed, nodes).
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "metal/metal_context.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "underwater_v1/underwater_correction_simd_v2.h"

namespace lumo {

class UnderwaterCorrectionMetalV2 : public UnderwaterCorrectionSimdV2 {
 public:
  ~UnderwaterCorrectionMetalV2() override;

  aError Init(int width, int height) override;
  // A still image: starts without the smoothing of earlier frames.
  aError ProcessImage(const cv::Mat& in, cv::Mat& out) override;
  // -20 for the first frame, then the previous frame; an empty input ends the stream with the
  // last frame, then -21.
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) override;
  // BGRA32 pixel buffers; the kernel writes straight into out. A null in ends the stream.
  aError ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out);
  aError SetLutFilePath(std::string& path) override;
  aError SetLut(std::shared_ptr<LUT3d<unsigned char>>& lut) override;

  bool initialized() const { return initialized_; }
  const std::shared_ptr<MetalTexture>& lut_texture() const { return lut_tex_; }
  const std::shared_ptr<MetalBuffer>& lut_stride_buffer() const { return lut_stride_buf_; }

 private:
  aError Image(const cv::Mat& in, cv::Mat& out);
  aError VideoFrame(const cv::Mat& in, cv::Mat& out);
  aError VideoFrame(CVPixelBufferRef in, CVPixelBufferRef out);
  aError UploadLut(std::shared_ptr<LUT3d<unsigned char>>& lut);
  aError CheckFrame(const cv::Mat& in, const cv::Mat& out, const char* function);
  aError CheckPixelBuffers(CVPixelBufferRef in, CVPixelBufferRef out);
  // The compensated frame, its map and light into the GPU; then the pass, committed.
  std::shared_ptr<MetalCommandBuffer> SubmitWaiting();
  void Analyse(const cv::Mat& bgra);

  bool initialized_ = false;
  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> pipeline_;
  std::shared_ptr<MetalTexture> src_tex_;
  std::shared_ptr<MetalTexture> dst_tex_;
  std::shared_ptr<MetalTexture> trans_map_tex_;
  std::shared_ptr<MetalTexture> lut_tex_;
  std::shared_ptr<MetalBuffer> airlight_buf_;
  std::shared_ptr<MetalBuffer> lut_stride_buf_;
  bool dst_is_pixel_buffer_ = false;
  cv::Mat bgra_;         // the caller's frame as BGRA
  cv::Mat compensated_;  // the frame waiting for its GPU pass
  cv::Mat trans_map_;
  int frames_submitted_ = 0;
};

}  // namespace lumo
