// The Metal seamless blender (BLENDERTYPE 21): NV12 CoreVideo pixel buffers in, one NV12
// equirectangular panorama out, PANOTYPE PANO only. The geometry (seam lines, strip maps,
// blend-zone alphas, flow objects) is the CPU seamless blender's, built once in `init` and kept
// on the GPU in half-float textures. Per blend: the strips of every seam are cut out of the luma
// planes on the GPU, the two-way seam flows are measured on the CPU (one seam per task), and the
// flows bend the Metal template blender's map textures inside the blend zones before it blends.
//
// One caller at a time; every GPU pass is committed and waited for on the caller's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "metal/metal_context.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace vlm {
namespace stitcher_ostra {

class TemplateBlenderMetal;

class SeamlessBlenderMetal : public SeamlessBlenderImpl {
 public:
  enum FrameFlag { IMAGE = 0, FRAME = 1 };

  SeamlessBlenderMetal();
  ~SeamlessBlenderMetal() override;

  // The array blends stay the CPU implementation's; callers blend through the pixel buffers.
  using SeamlessBlenderImpl::blendFrame;
  using SeamlessBlenderImpl::blendImage;
  using SeamlessBlenderImpl::setFisheye2SphereMap;

  // After init: the template blender's map textures and this blender's strip maps follow.
  void setFisheye2SphereMap(const cv::_InputArray& map, bool flag) override;
  void setRotation(const cv::_InputArray& rotation) override;
  // Needs output_w_ x output_h_ (the facade's SetOutputSize) and every setting first.
  lumo::aError init(const std::string& offset) override;
  // The maps as the last blend bent them, into a matrix of mFisheye2SphereMap's size.
  void getFisheye2SphereMap(const cv::_InputOutputArray& out) override;

  // At least N inputs in lens order (the rest are ignored) and an output of the output size.
  lumo::aError blendImage(const std::vector<CVPixelBufferRef>& inputs, CVPixelBufferRef output);
  lumo::aError blendFrame(const std::vector<CVPixelBufferRef>& inputs, CVPixelBufferRef output);

  lumo::aError InitTemplateBlenderMetal();
  lumo::aError InitMetalResources();
  lumo::aError ConfigRemapLineImageCmdBuf(std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf);
  lumo::aError ConfigUpdateF2sMapCmdBuf(std::shared_ptr<lumo::MetalCommandBuffer>& cmd_buf);
  lumo::aError UpdateLineImages();
  lumo::aError UpdateFisheye2SphereMaps();
  lumo::aError CalcuOpticalFlows(FrameFlag flag);
  lumo::aError GetOpFisheye2SphereMaps(FrameFlag flag);
  lumo::aError UpdateSharedTextures(const std::vector<CVPixelBufferRef>& inputs,
                                    CVPixelBufferRef output);

  std::shared_ptr<lumo::MetalContext> ctx_;
  std::shared_ptr<lumo::MetalComputePipelineState> remap_line_image_pl_;
  std::shared_ptr<lumo::MetalComputePipelineState> get_f2s_map_pl_;
  std::shared_ptr<TemplateBlenderMetal> template_blender_;
  std::vector<std::shared_ptr<lumo::MetalTexture>> left_line_texs_;    // R8Unorm, per seam
  std::vector<std::shared_ptr<lumo::MetalTexture>> right_line_texs_;   // R8Unorm, per seam
  std::vector<std::shared_ptr<lumo::MetalTexture>> left_fisheye2line_map_texs_;   // RG16Float
  std::vector<std::shared_ptr<lumo::MetalTexture>> right_fisheye2line_map_texs_;  // RG16Float
  std::vector<std::shared_ptr<lumo::MetalTexture>> flow_r2l_texs_;  // RG16Float, per seam
  std::vector<std::shared_ptr<lumo::MetalTexture>> flow_l2r_texs_;  // RG16Float, per seam
  std::vector<std::shared_ptr<lumo::MetalTexture>> left_sphere_alpha_texs_;   // R16Float
  std::vector<std::shared_ptr<lumo::MetalTexture>> right_sphere_alpha_texs_;  // R16Float
  std::vector<std::shared_ptr<lumo::MetalTexture>> line2sphere_map_texs_;     // RG16Float
  std::vector<std::shared_ptr<lumo::MetalTexture>> fisheye2sphere_map_texs_;  // the template's
  std::vector<cv::Mat> left_line_imgs_;   // CV_8UC1, line size, per seam
  std::vector<cv::Mat> right_line_imgs_;  // CV_8UC1, line size, per seam
  std::vector<int> left_image_indexes_;   // seam i: lens i
  std::vector<int> right_image_indexes_;  // seam i: lens (i + 1) mod N
  std::vector<std::shared_ptr<lumo::MetalTexture>> src_shared_texs_;
  std::shared_ptr<lumo::MetalTexture> dst_shared_tex_;
  int output_w_ = 0;
  int output_h_ = 0;
  bool initialized_ = false;

 protected:
  // Every texture of this class is made here, `member` naming the member it is for (so that a
  // test can refuse one); empty on failure.
  virtual std::shared_ptr<lumo::MetalTexture> MakeTexture(const char* member, int width,
                                                          int height,
                                                          lumo::MetalPixelFormat format,
                                                          lumo::MetalTextureUsage usage);

 private:
  // The blend after its argument checks; errors come back already logged by their step.
  lumo::aError Blend(const std::vector<CVPixelBufferRef>& inputs, CVPixelBufferRef output,
                     FrameFlag flag);

  bool dynamic_fallback_logged_ = false;
};

}  // namespace stitcher_ostra
}  // namespace vlm
