// Buffers and textures: host memory with the storage mode, cache mode and usage they were
// made with. Private storage gives the CPU no access (contents() is nullptr, texture copies
// do nothing); shared and managed storage are the same memory the kernels use, so a
// synchronisation is an ordering point only.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_kernel.h"
#include "platform/metal/mtl_types.h"
#include "platform/system/ns_object.h"

class MTLResource : public NSObject {
 public:
  MTLDevice* device() const { return device_.get(); }
  MTLStorageMode storageMode() const { return storage_mode_; }
  MTLCPUCacheMode cpuCacheMode() const { return cpu_cache_mode_; }
  // Returns the previous state; KeepCurrent only asks.
  MTLPurgeableState setPurgeableState(MTLPurgeableState state);

 protected:
  MTLResource(MTLDevice* device, MTLStorageMode storage_mode, MTLCPUCacheMode cpu_cache_mode);

 private:
  NSRef<MTLDevice> device_;
  MTLStorageMode storage_mode_;
  MTLCPUCacheMode cpu_cache_mode_;
  std::atomic<MTLPurgeableState> purgeable_state_{MTLPurgeableStateNonVolatile};
};

class MTLBuffer : public MTLResource {
 public:
  // The CPU's view of the bytes; nullptr for private storage.
  void* contents() const { return storageMode() == MTLStorageModePrivate ? nullptr : data_; }
  NSUInteger length() const { return length_; }
  void didModifyRange(NSUInteger, NSUInteger) {}

  // A texture over this buffer's memory from offset, rows bytesPerRow apart; nullptr when it
  // would not fit or bytesPerRow is shorter than a row. The texture keeps the buffer alive.
  MTLTexture* newTextureWithDescriptor(const MTLTextureDescriptor& descriptor, NSUInteger offset,
                                       NSUInteger bytesPerRow);

  // The device's view of the bytes, whatever the storage mode.
  uint8_t* storage() const { return data_; }

 private:
  friend class MTLDevice;
  MTLBuffer(MTLDevice* device, MTLResourceOptions options, uint8_t* data, NSUInteger length,
            MTLDevice::Deallocator deallocator);
  ~MTLBuffer() override;

  uint8_t* data_;
  NSUInteger length_;
  MTLDevice::Deallocator deallocator_;  // empty: the buffer owns data_
};

class MTLTexture : public MTLResource {
 public:
  MTLPixelFormat pixelFormat() const { return format_; }
  NSUInteger width() const { return width_; }
  NSUInteger height() const { return height_; }
  NSUInteger depth() const { return 1; }
  NSUInteger mipmapLevelCount() const { return 1; }
  MTLTextureUsage usage() const { return usage_; }
  // The buffer under a texture made by MTLBuffer::newTextureWithDescriptor, else nullptr.
  MTLBuffer* buffer() const { return buffer_.get(); }
  NSUInteger bufferOffset() const { return buffer_offset_; }
  NSUInteger bufferBytesPerRow() const { return buffer_ ? bytes_per_row_ : 0; }

  // Copies into (out of) a region of level 0. A region outside the texture, another level, a
  // row shorter than the region or private storage makes the call do nothing.
  void replaceRegion(const MTLRegion& region, NSUInteger mipmapLevel, const void* bytes,
                     NSUInteger bytesPerRow);
  void getBytes(void* bytes, NSUInteger bytesPerRow, const MTLRegion& region,
                NSUInteger mipmapLevel) const;

  // The device's view of the texels.
  metal::texture_view view() const;
  bool containsRegion(const MTLOrigin& origin, const MTLSize& size) const;

 private:
  friend class MTLDevice;
  friend class MTLBuffer;
  // Owns `texels` (from calloc) when `buffer` is null.
  MTLTexture(MTLDevice* device, const MTLTextureDescriptor& descriptor, uint8_t* texels,
             NSUInteger bytes_per_row, MTLBuffer* buffer, NSUInteger buffer_offset);
  ~MTLTexture() override;

  MTLPixelFormat format_;
  NSUInteger width_;
  NSUInteger height_;
  MTLTextureUsage usage_;
  uint8_t* texels_;
  NSUInteger bytes_per_row_;
  NSRef<MTLBuffer> buffer_;
  NSUInteger buffer_offset_;
};
