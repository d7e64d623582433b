// The Metal back end: compensation, brightening and the haze estimate on the CPU (the
// four-channel routines), haze removal and the merged LUT in one kernel, RemoveWaterThenLut.
// Video runs one frame behind: each call commits the previous frame's GPU pass, analyses the
// new frame meanwhile, then waits and delivers the previous frame.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "metal/metal_context.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "underwater/underwater_correction_simd_v2.h"

namespace lumo {

class UnderwaterCorrectionMetalV2 : public UnderwaterCorrectionSimdV2 {
 public:
  UnderwaterCorrectionMetalV2() = default;
  ~UnderwaterCorrectionMetalV2() override;

  aError Init() override;
  aError ProcessImage(const cv::Mat& in, cv::Mat& out) override;
  aError ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) override;
  aError AdjustLut() override;

  // BGRA32 pixel buffers only; the kernel writes straight into out. A null in flushes.
  aError ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out);
  aError CheckPixelbufffer(CVPixelBufferRef in, CVPixelBufferRef out);
  std::shared_ptr<MetalCommandBuffer> ConfigRemoveWaterThenLutCmdBuf();

 private:
  aError UploadWaitingFrame(int frame_line, int map_line);

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> remove_water_lut_pls_;
  std::shared_ptr<MetalTexture> src_bgra_tex_;
  std::shared_ptr<MetalTexture> dst_bgra_tex_;
  std::shared_ptr<MetalTexture> trans_map_tex_;
  std::shared_ptr<MetalTexture> lut_tex_;
  std::shared_ptr<MetalBuffer> atmosph_light_buf_;
  std::shared_ptr<MetalBuffer> lut_stride_buf_;
  cv::Mat bgra_frame_;
  cv::Mat compensated_;
  cv::Mat trans_map_;
  bool dst_is_pxbuf_ = false;
};

}  // namespace lumo
