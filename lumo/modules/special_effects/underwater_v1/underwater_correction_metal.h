// The first-generation Metal corrector: the SIMD analysis measures the parameters on a
// 960 × 540 copy of each frame (540 × 960 for portrait frames), and one kernel, Correction,
// applies them to the full frame. Video runs one frame behind: the GPU corrects the previous
// frame while the CPU measures the current one.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "metal/metal_context.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "underwater_v1/underwater_correction_simd.h"

namespace lumo {

class UnderwaterCorrectionMetal : public UnderwaterCorrectionSimd {
 public:
  ~UnderwaterCorrectionMetal() override;

  aError Init(int width, int height) override;
  aError ProcessImage(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) override;
  // BGRA32 pixel buffers; the kernel writes straight into out. A null in ends the stream.
  aError ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out);

  aError ApplyCorrection(const cv::Mat& in, cv::Mat& out);
  aError ApplyCorrection(CVPixelBufferRef in, CVPixelBufferRef out);
  std::shared_ptr<MetalCommandBuffer> ApplyCorrectionSubmit(const std::shared_ptr<MetalTexture>& in,
                                                            const std::shared_ptr<MetalTexture>& out);
  aError CheckParam(CVPixelBufferRef in, CVPixelBufferRef out, bool required);
  using UnderwaterCorrectionBase::CheckParam;

 private:
  aError Analyse(const cv::Mat& bgra);
  aError UploadFrame(const cv::Mat& bgra);

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> pipeline_;
  std::shared_ptr<MetalBuffer> gamma_buf_;
  std::shared_ptr<MetalBuffer> inv_gamma_buf_;
  std::shared_ptr<MetalTexture> frame_tex_;
  std::shared_ptr<MetalTexture> mask_tex_;
  std::shared_ptr<MetalTexture> out_tex_;
  std::shared_ptr<MetalBuffer> param_buf_;
  CVPixelBufferRef remembered_out_ = nullptr;
  cv::Mat analysis_;
  cv::Mat analysis_scratch_;
  cv::Mat download_;
  int frames_submitted_ = 0;
};

}  // namespace lumo
