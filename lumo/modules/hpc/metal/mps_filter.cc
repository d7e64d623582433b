/*
 * Wraps Metal Performance Shaders image filters. A subclass's Create puts its platform kernel into
 * kernel_, and the base class then sets options on it, encodes it and finally releases it,
 * whatever the filter. Create must therefore come first: the setters do nothing without a kernel,
 * and encoding returns an error.
 */
#include "metal/mps_filter.h"

namespace lumo {

MPSImageBase::~MPSImageBase() {
  if (kernel_) kernel_->release();
  device_.reset();
}

aError MPSImageBase::Encode2CommandBuffer(std::shared_ptr<MetalCommandBuffer> cmd_buf,
                                          std::shared_ptr<MetalTexture> src,
                                          std::shared_ptr<MetalTexture> dst) {
  LUMO_GUARD(!kernel_, kErrUninited);
  LUMO_GUARD(!cmd_buf || !src || !dst, kErrInvalidParam);
  // This only records the filter; the GPU runs it after the command buffer is committed.
  // mtl_texture() is null for a texture that merely shares planes, so source and destination need
  // textures of their own.
  kernel_->encodeToCommandBuffer(cmd_buf->mtl_command_buffer(), src->mtl_texture(),
                                 dst->mtl_texture());
  return aError();
}

void MPSImageBase::AllowReducedPrecision() {
  if (kernel_) kernel_->setOptions(MPSKernelOptionsAllowReducedPrecision);
}

void MPSImageBase::SetEdgeMode(MetalEdgeMode mode) {
  if (kernel_) {
    kernel_->setEdgeMode(mode == MetalEdgeMode::kZero ? MPSImageEdgeModeZero
                                                      : MPSImageEdgeModeClamp);
  }
}

aError MPSConvolution::Create(std::shared_ptr<MetalDevice> device, int kernel_width,
                              int kernel_height, const float* weights) {
  if (kernel_) return MetalError("Duplicate create MPSConvolution.");
  // Metal reads kernel_width times kernel_height weights, so a 3x3 kernel needs 9 floats.
  MPSImageConvolution* kernel = MPSImageConvolution::newWithDevice(
      PlatformDevice(device), static_cast<NSUInteger>(kernel_width),
      static_cast<NSUInteger>(kernel_height), weights);
  if (!kernel) return MetalError("Create MPSConvolution failed.");
  kernel_ = kernel;
  device_ = std::move(device);
  return aError();
}

aError MPSBoxFilter::Create(std::shared_ptr<MetalDevice> device, int kernel_width,
                            int kernel_height) {
  if (kernel_) return MetalError("Duplicate create MPSBoxFilter.");
  MPSImageBox* kernel = MPSImageBox::newWithDevice(PlatformDevice(device),
                                                   static_cast<NSUInteger>(kernel_width),
                                                   static_cast<NSUInteger>(kernel_height));
  if (!kernel) return MetalError("Create MPSBoxFilter failed.");
  // Stored only on success, so a failed Create can be repeated.
  kernel_ = kernel;
  device_ = std::move(device);
  return aError();
}

}  // namespace lumo
