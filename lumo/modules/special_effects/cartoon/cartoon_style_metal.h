// The Metal back end: the edge half (YUV split, structure tensor at 0.7 scale with an 11 × 11
// box, XDoG on two separable Gaussians, a forward line integral) as one command buffer per frame,
// the colour half (bilateral-smoothed luma, quantisation, combination, colour cube) on the CPU.
// The CPU half of frame k − 1 runs on a task while the GPU half of frame k runs on the caller's
// thread, so the output lags one frame; the luma, chroma and line textures are double-buffered.
#pragma once

#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include "cartoon/cartoon_style_base.h"
#include "metal/metal_context.h"
#include "metal/mps_filter.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {

class CartoonStyleMetal : public CartoonStyleBase {
 public:
  CartoonStyleMetal();
  ~CartoonStyleMetal() override;

  // Even sizes only; builds every texture, filter and pipeline once (a second call fails on
  // the box filter that already exists).
  aError Init(int width, int height) override;
  // -20 for the first frame, then 0 with the previous frame's cartoon, -21 for the empty frame
  // that drains, -10 for an empty frame with nothing in flight or a frame not of Init's size.
  aError CartoonFrame(cv::Mat in, cv::Mat& out) override;
  // The same on four-byte pixel buffers, read and written in place; a null input drains.
  aError CartoonFrame(CVPixelBufferRef in, CVPixelBufferRef out);

  aError UpdateSharedRes(std::shared_ptr<MetalTexture>& texture, CVPixelBufferRef buffer);
  std::shared_ptr<MetalCommandBuffer> ConfigStep1Kernels();
  // The GPU half on the front textures.
  aError VideoStep1();
  // The CPU half on the back textures into output (BGR, or the first three channels of a
  // four-channel output).
  aError VideoStep3(cv::Mat& output);
  void GetCarToon(const cv::Mat& edge, const cv::Mat& y, const cv::Mat& uv, cv::Mat& output);
  void CartoonLUT(const cv::Mat& bgr, cv::Mat& output);
  using CartoonStyleBase::CartoonLUT;
  using CartoonStyleBase::GetCarToon;

  int small_width() const { return small_width_; }
  int small_height() const { return small_height_; }

 protected:
  std::shared_ptr<MetalTexture>& FrontY() { return y_tex_[front_]; }
  std::shared_ptr<MetalTexture>& FrontUv() { return uv_tex_[front_]; }
  std::shared_ptr<MetalTexture>& FrontLic() { return lic_tex_[front_]; }
  std::shared_ptr<MetalTexture>& BackY() { return y_tex_[1 - front_]; }
  std::shared_ptr<MetalTexture>& BackUv() { return uv_tex_[1 - front_]; }
  std::shared_ptr<MetalTexture>& BackLic() { return lic_tex_[1 - front_]; }

  // The one-frame-behind step both CartoonFrame forms take: no input before a first frame is
  // -10; the first frame runs the GPU stage only (-20); a later one runs the previous frame's
  // output stage on a task beside this frame's GPU stage; no input then drains the last frame
  // (-21). A failed GPU stage after the first frame ends the call with its error.
  aError PipelineStep(bool has_input, const std::function<aError()>& gpu_stage,
                      const std::function<void()>& output_stage);

  const char* library_name_ = "CartoonStyleMetal";
  std::shared_ptr<MetalContext> context_;
  std::shared_ptr<MetalComputePipelineState> cvt_yuv_pls_, efg_pls_, vec_field_pls_, xdog_pls_,
      lic_pls_;
  MPSBoxFilter box_filter_;
  MPSConvolution gauss0_h_, gauss0_v_, gauss1_h_, gauss1_v_;
  std::shared_ptr<MetalTexture> src_tex_;
  std::shared_ptr<MetalTexture> y_tex_[2], uv_tex_[2], lic_tex_[2];
  std::shared_ptr<MetalTexture> efg_tex_, efg_box_tex_;
  std::shared_ptr<MetalTexture> y_blur0_tmp_tex_, y_blur0_tex_, y_blur1_tmp_tex_, y_blur1_tex_;
  std::shared_ptr<MetalTexture> edge_tex_, vfield_tex_;
  std::shared_ptr<MetalBuffer> lic_len_buf_;
  int front_ = 0;
  int small_width_ = 0, small_height_ = 0;
  cv::Mat bgra_in_, yuv_, bgra_out_, y_, uv_, y_small_, y_small_bf_;
  CVPixelBufferRef last_in_pxbuf_ = nullptr;  // identity only, not retained
};

}  // namespace lumo
