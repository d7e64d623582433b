// Metal Performance Shaders image filters for the effect code: a convolution with given weights
// and a box (mean) filter. Ask lumo::metal_feature::MpsSupport first. Encode a filter outside
// any open compute encoder of the command buffer.
#pragma once

#include <memory>

#include "Utils/aerror.h"
#include "metal/metal_command.h"
#include "metal/metal_format.h"
#include "metal/metal_resource.h"
#include "metal/metal_texture.h"
#include "platform/metal/mps_image.h"

namespace lumo {

class MPSImageBase {
 public:
  MPSImageBase() = default;
  MPSImageBase(const MPSImageBase&) = delete;
  MPSImageBase& operator=(const MPSImageBase&) = delete;
  virtual ~MPSImageBase();

  // Encodes the filter from the source's own texture into the destination's (textures over
  // pixel-buffer planes have none and are not filtered). -11 for a filter never created.
  aError Encode2CommandBuffer(std::shared_ptr<MetalCommandBuffer> cmd_buf,
                              std::shared_ptr<MetalTexture> src, std::shared_ptr<MetalTexture> dst);
  // Let the filter compute at reduced precision (replaces the options set before).
  void AllowReducedPrecision();
  // kZero: outside pixels read as zero; any other value: the nearest edge pixel.
  void SetEdgeMode(MetalEdgeMode mode);

  MPSUnaryImageKernel* kernel() const { return kernel_; }

 protected:
  MPSUnaryImageKernel* kernel_ = nullptr;  // one owned reference
  std::shared_ptr<MetalDevice> device_;
};

class MPSConvolution : public MPSImageBase {
 public:
  // weights: kernel_width × kernel_height floats, row by row; the sizes must be odd.
  aError Create(std::shared_ptr<MetalDevice> device, int kernel_width, int kernel_height,
                const float* weights);
};

class MPSBoxFilter : public MPSImageBase {
 public:
  aError Create(std::shared_ptr<MetalDevice> device, int kernel_width, int kernel_height);
};

}  // namespace lumo
