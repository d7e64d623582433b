// 2-D Metal textures: own textures, textures that share the planes of a CoreVideo pixel buffer
// (no copy), and textures over a one-plane pixel buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "platform/corevideo/cv_metal_texture_cache.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "metal/metal_format.h"
#include "metal/metal_resource.h"
#include "platform/metal/mtl_resource.h"

namespace lumo {

// The per-plane textures over one pixel buffer, which it holds while they live.
class InternalSharedTexture {
 public:
  explicit InternalSharedTexture(CVPixelBufferRef pixel_buffer);
  ~InternalSharedTexture();
  InternalSharedTexture(const InternalSharedTexture&) = delete;
  InternalSharedTexture& operator=(const InternalSharedTexture&) = delete;

  // Takes over the CoreVideo texture and holds its platform texture.
  void AddPlane(CVMetalTextureRef cv_texture, MTLTexture* texture);

  uint32_t plane_count() const { return plane_count_; }
  CVPixelBufferRef pixel_buffer() const { return pixel_buffer_; }
  MTLTexture* plane(uint32_t index) const {
    return index < plane_count_ ? plane_textures_[index] : nullptr;
  }

 private:
  uint32_t plane_count_ = 0;
  CVPixelBufferRef pixel_buffer_;
  std::vector<CVMetalTextureRef> cv_textures_;
  std::vector<MTLTexture*> plane_textures_;
};

class MetalTexture : public MetalResourceOnDevice {
 public:
  ~MetalTexture() override;

  // An own texture. Storage and CPU cache mode -1 leave the platform's default.
  aError Create(std::shared_ptr<MetalDevice> device, int width, int height, MetalPixelFormat format,
                MetalTextureUsage usage, MetalStorageMode storage_mode,
                MetalCPUCacheMode cpu_cache_mode);
  // One texture per plane of the pixel buffer (luma and chroma of a two-plane 4:2:0 buffer),
  // through this texture's CoreVideo texture cache. Returns at once when the texture already
  // wraps this very pixel buffer.
  aError CreateSharedTexture(std::shared_ptr<MetalDevice> device, CVPixelBufferRef pixel_buf_ref,
                             MetalTextureUsage usage);
  // One texture of `format` over a one-plane pixel buffer; it becomes this texture's own.
  aError CreatePixelBufferTexture(std::shared_ptr<MetalDevice> device,
                                  CVPixelBufferRef pixel_buf_ref, MetalPixelFormat format);

  // The platform texture of a plane of a pixel buffer this texture wraps; nullptr otherwise.
  MTLTexture* GetSharedTextureId(int plane) const;

  // Copies an image of exactly the texture's size and texel size into (out of) the texture,
  // honouring the image's row step.
  aError Upload(const cv::Mat& mat);
  aError Download(cv::Mat& mat);

  int width() const { return width_; }
  int height() const { return height_; }
  int format_size() const { return format_size_; }
  MetalPixelFormat format() const { return format_; }
  MetalTextureUsage usage() const { return usage_; }
  MTLTexture* mtl_texture() const { return static_cast<MTLTexture*>(metal_id_); }

 private:
  aError MakeTextureCache(const std::shared_ptr<MetalDevice>& device);
  // Own texture, else the first shared plane.
  MTLTexture* TargetTexture() const;

  int width_ = 0;
  int height_ = 0;
  int format_size_ = 0;
  MetalPixelFormat format_ = MetalPixelFormat::kInvalid;
  MetalTextureUsage usage_ = MetalTextureUsage::kUnknown;
  CVMetalTextureCacheRef texture_cache_ = nullptr;
  std::shared_ptr<InternalSharedTexture> shared_;
};

}  // namespace lumo
