// The Metal template blender: the GPU blend stage of the Metal seamless blender. It takes all
// geometry from the CPU template blender it derives (lens maps, alphas, alpha index, sphere map,
// colour adjustment), turns it into GPU resources once in `Init`, and blends N lens NV12 pixel
// buffers (6 or 8) into one NV12 equirectangular panorama with the kernels of
// `stitch2_blend_kernel_srcs`.
//
// The big alpha maps name, for every output pixel, the two strongest lenses and the weight of
// the first; they are uploaded transposed (texel (x, y) = output row x, column y), as the
// kernels' grid runs along the output rows. The per-lens map textures are shared with the
// seamless blender, which rewrites them before each `blendImage`.
//
// All calls run on the caller's thread; one caller at a time. `blendImage` returns when the GPU
// has finished.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "Utils/aerror.h"
#include "metal/metal_context.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace vlm {
namespace stitcher_ostra {

class TemplateBlenderMetal : public TemplateBlenderImpl {
 public:
  TemplateBlenderMetal();
  ~TemplateBlenderMetal() override;

  using TemplateBlenderImpl::blendImage;

  // Logged only; switches the blend to the rotation kernels on the first success.
  void setRotation(const cv::_InputArray& rot_mat) override;
  // Uploads a stacked map of the base's fisheye2SphereMap size into the map textures; `flag`
  // is not used. Logged only.
  void setFisheye2SphereMap(const cv::_InputArray& f2s_map, bool flag) override;

  // Base maps and alphas from the offset, then every GPU resource. 0 on success.
  lumo::aError Init(const std::string& offset, int output_width, int output_height);
  lumo::aError InitMetalMaps();
  // H rows x W columns of CV_16UC2: (rint(weight of the strongest lens x 65535),
  // strongest x 256 + second), 255 for no lens.
  lumo::aError GenBigAlphaMap(cv::Mat& out, int width, int height);
  // The map textures themselves (shared): what is written into them is what the blend samples.
  void GetFisheye2SphereMap(std::vector<std::shared_ptr<lumo::MetalTexture>>& out);
  lumo::aError ConfigBlendCmdBuf(std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf,
                                 const std::vector<std::shared_ptr<lumo::MetalTexture>>& src_texs,
                                 const std::shared_ptr<lumo::MetalTexture>& dst_tex);
  lumo::aError ConfigRemapf2sCmdBuf(
      std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf,
      const std::vector<std::shared_ptr<lumo::MetalTexture>>& src_texs);
  // `input_texs`: N textures over the lenses' NV12 pixel buffers, in lens order; `dst_tex`: a
  // texture over the output NV12 pixel buffer of the output size.
  lumo::aError blendImage(const std::vector<std::shared_ptr<lumo::MetalTexture>>& input_texs,
                          const std::shared_ptr<lumo::MetalTexture>& dst_tex);

  int outputWidth() const { return output_width_; }
  int outputHeight() const { return output_height_; }
  int outputUVWidth() const { return output_uv_width_; }
  int outputUVHeight() const { return output_uv_height_; }

  std::shared_ptr<lumo::MetalContext> ctx_;
  std::shared_ptr<lumo::MetalTexture> big_alpha_map_;     // RG16Uint, output height x width
  std::shared_ptr<lumo::MetalTexture> big_alpha_map_uv_;  // the same at half size
  std::vector<std::shared_ptr<lumo::MetalTexture>> fisheye2sphere_map_texs_;  // RG32Float
  std::vector<std::shared_ptr<lumo::MetalTexture>> color_alpha_y_texs_;       // R32Float
  std::vector<std::shared_ptr<lumo::MetalTexture>> color_alpha_uv_texs_;      // RG32Float
  std::shared_ptr<lumo::MetalTexture> shpere_map_tex_;                        // RGBA32Float
  std::shared_ptr<lumo::MetalBuffer> rotation_buf_;                           // 9 floats, row-major
  std::shared_ptr<lumo::MetalBuffer> remaped_src_y_buf_;
  std::shared_ptr<lumo::MetalBuffer> remaped_src_uv_buf_;
  std::shared_ptr<lumo::MetalBuffer> color_max_val_buf_;
  std::shared_ptr<lumo::MetalComputePipelineState> blend_pl_;
  std::shared_ptr<lumo::MetalComputePipelineState> remap_src_f2s_pl_;
  cv::Mat color_alpha_y_;                    // CV_32FC1, N x map height rows
  cv::Mat color_alpha_uv_;                   // CV_32FC2
  cv::Mat remaped_src_y_img_;                // CV_8UC1, N x map height rows
  cv::Mat remaped_src_uv_img_;               // CV_8UC2
  std::vector<cv::Mat> remaped_src_y_imgs_;  // views of lens i's rectangle
  std::vector<cv::Mat> remaped_src_uv_imgs_;
  bool rotation_pl_flag_ = false;
  int output_width_ = 0;
  int output_height_ = 0;
  int output_uv_width_ = 0;
  int output_uv_height_ = 0;

 protected:
  // Every GPU resource of this class is made through these, `member` naming the member it is
  // for (so that a test can refuse one); empty on failure.
  virtual std::shared_ptr<lumo::MetalTexture> MakeTexture(const char* member, int width, int height,
                                                          lumo::MetalPixelFormat format,
                                                          lumo::MetalTextureUsage usage);
  virtual std::shared_ptr<lumo::MetalBuffer> MakeBuffer(const char* member, uint64_t length);
  virtual std::shared_ptr<lumo::MetalComputePipelineState> MakePipeline(
      const std::string& kernel_name);

 private:
  lumo::aError genBigAlphaMap(cv::Mat& out, int width, int height);
  lumo::aError configRemapf2sCmdBuf(
      std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf,
      const std::vector<std::shared_ptr<lumo::MetalTexture>>& src_texs);
  lumo::aError configBlendCmdBuf(std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf,
                                 const std::vector<std::shared_ptr<lumo::MetalTexture>>& src_texs,
                                 const std::shared_ptr<lumo::MetalTexture>& dst_tex);
};

}  // namespace stitcher_ostra
}  // namespace vlm
