/*
 * Creates buffers and textures over host memory, decides who frees that memory, and copies pixels
 * between it and the caller. A buffer releases its bytes through its deallocator or with free. A
 * texture either owns its texels or looks into a buffer, which it then retains so that the memory
 * outlives it. CPU copies check their arguments first and return silently when one does not fit,
 * while view() gives kernels the raw layout whatever the storage mode. Both paths find a row
 * through bytes_per_row_, which can be larger than the pixels of a row.
 */
#include "platform/metal/mtl_resource.h"

#include <cstdlib>
#include <cstring>

namespace {

// The storage mode sits in bits 4 to 7: 0x20 gives 2, private. Zero and values not listed count as
// shared.
MTLStorageMode StorageOf(MTLResourceOptions options) {
  switch ((options >> 4) & 0xf) {
    case 1: return MTLStorageModeManaged;
    case 2: return MTLStorageModePrivate;
    default: return MTLStorageModeShared;
  }
}

// The cache mode is in the low four bits, so 0x21 means write-combined here and private in
// StorageOf.
MTLCPUCacheMode CacheOf(MTLResourceOptions options) {
  return (options & 0xf) == 1 ? MTLCPUCacheModeWriteCombined : MTLCPUCacheModeDefaultCache;
}

// Region checks in 128-bit arithmetic, so no sum of outside values can wrap.
bool Within(NSUInteger origin, NSUInteger size, NSUInteger limit) {
  // A region may end exactly on the limit: origin 60 with size 4 fits a limit of 64, origin 61
  // does not.
  return static_cast<unsigned __int128>(origin) + size <= limit;
}

}  // namespace

MTLResource::MTLResource(MTLDevice* device, MTLStorageMode storage_mode,
                         MTLCPUCacheMode cpu_cache_mode)
    : device_(NSRef<MTLDevice>::Retain(device)),
      storage_mode_(storage_mode),
      cpu_cache_mode_(cpu_cache_mode) {}

MTLPurgeableState MTLResource::setPurgeableState(MTLPurgeableState state) {
  if (state == MTLPurgeableStateKeepCurrent) return purgeable_state_.load();
  // Swapping in one atomic step leaves no gap between reading the old state and setting the new
  // one in which another thread's change could be lost.
  return purgeable_state_.exchange(state);
}

MTLBuffer::MTLBuffer(MTLDevice* device, MTLResourceOptions options, uint8_t* data,
                     NSUInteger length, MTLDevice::Deallocator deallocator)
    : MTLResource(device, StorageOf(options), CacheOf(options)),
      data_(data),
      length_(length),
      deallocator_(std::move(deallocator)) {}

MTLBuffer::~MTLBuffer() {
  // Without a deallocator the bytes must have come from malloc or calloc, because they go to free.
  if (deallocator_) {
    deallocator_(data_, length_);
  } else {
    std::free(data_);
  }
}

MTLTexture* MTLBuffer::newTextureWithDescriptor(const MTLTextureDescriptor& descriptor,
                                                NSUInteger offset, NSUInteger bytesPerRow) {
  const size_t bpp = MTLPixelFormatBytesPerPixel(descriptor.pixelFormat);
  // A zero bpp means the format is not supported. The height must be known to be non-zero before
  // height - 1 is computed below, as the unsigned subtraction would wrap.
  if (bpp == 0 || descriptor.width == 0 || descriptor.height == 0 ||
      descriptor.mipmapLevelCount != 1 || descriptor.width > device()->maxTextureSize() ||
      descriptor.height > device()->maxTextureSize() ||
      static_cast<unsigned __int128>(descriptor.width) * bpp > bytesPerRow) {
    return nullptr;
  }
  // The last row needs only its pixels, not a whole stride.
  const unsigned __int128 end = static_cast<unsigned __int128>(offset) +
                                static_cast<unsigned __int128>(bytesPerRow) * (descriptor.height - 1) +
                                descriptor.width * bpp;
  // For 10 by 3 pixels of 4 bytes with a stride of 64 and offset 0, end is 2 * 64 + 40 = 168, not
  // 192. An end equal to the length still fits.
  if (end > length_) return nullptr;
  // The memory is the buffer's, so its storage and cache modes replace those in the descriptor. A
  // texture over a private buffer is thus private too, and CPU copies on it do nothing.
  MTLTextureDescriptor shaped = descriptor;
  shaped.storageMode = storageMode();
  shaped.cpuCacheMode = cpuCacheMode();
  return new MTLTexture(device(), shaped, data_ + offset, bytesPerRow, this, offset);
}

MTLTexture::MTLTexture(MTLDevice* device, const MTLTextureDescriptor& descriptor,
                       uint8_t* texels, NSUInteger bytes_per_row, MTLBuffer* buffer,
                       NSUInteger buffer_offset)
    : MTLResource(device, descriptor.storageMode, descriptor.cpuCacheMode),
      format_(descriptor.pixelFormat),
      width_(descriptor.width),
      height_(descriptor.height),
      usage_(descriptor.usage),
      texels_(texels),
      bytes_per_row_(bytes_per_row),
      buffer_(NSRef<MTLBuffer>::Retain(buffer)),
      buffer_offset_(buffer_offset) {}

MTLTexture::~MTLTexture() {
  // With a buffer, texels_ points into memory which that buffer releases, possibly in the middle
  // of it, so it must not go to free.
  if (!buffer_) std::free(texels_);
}

// Textures have a single slice, so only z 0 and depth 1 are accepted. A region of zero width or
// height passes and copies nothing.
bool MTLTexture::containsRegion(const MTLOrigin& origin, const MTLSize& size) const {
  return origin.z == 0 && size.depth == 1 && Within(origin.x, size.width, width_) &&
         Within(origin.y, size.height, height_);
}

void MTLTexture::replaceRegion(const MTLRegion& region, NSUInteger mipmapLevel,
                               const void* bytes, NSUInteger bytesPerRow) {
  const size_t bpp = MTLPixelFormatBytesPerPixel(format_);
  // The product could wrap for a huge width, but containsRegion rejects such a region before row
  // is relied on.
  const NSUInteger row = region.size.width * bpp;
  if (!bytes || mipmapLevel != 0 || storageMode() == MTLStorageModePrivate ||
      !containsRegion(region.origin, region.size) || bytesPerRow < row) {
    return;
  }
  const auto* src = static_cast<const uint8_t*>(bytes);
  for (NSUInteger y = 0; y < region.size.height; ++y) {
    // The two sides have separate strides, so each row is copied alone and padding is left
    // untouched. With 4-byte pixels and a stride of 64, origin (2, 1) starts at byte 1 * 64 + 2 *
    // 4 = 72.
    std::memcpy(texels_ + (region.origin.y + y) * bytes_per_row_ + region.origin.x * bpp,
                src + y * bytesPerRow, row);
  }
}

void MTLTexture::getBytes(void* bytes, NSUInteger bytesPerRow, const MTLRegion& region,
                          NSUInteger mipmapLevel) const {
  const size_t bpp = MTLPixelFormatBytesPerPixel(format_);
  const NSUInteger row = region.size.width * bpp;
  if (!bytes || mipmapLevel != 0 || storageMode() == MTLStorageModePrivate ||
      !containsRegion(region.origin, region.size) || bytesPerRow < row) {
    return;
  }
  auto* dst = static_cast<uint8_t*>(bytes);
  for (NSUInteger y = 0; y < region.size.height; ++y) {
    // The mirror of replaceRegion: bytesPerRow spaces the rows in the caller's memory, and bytes
    // between them are not written.
    std::memcpy(dst + y * bytesPerRow,
                texels_ + (region.origin.y + y) * bytes_per_row_ + region.origin.x * bpp, row);
  }
}

// The view carries the texel pointer and takes no reference, so the texture must stay alive while
// it is in use.
metal::texture_view MTLTexture::view() const {
  metal::texture_view view;
  view.format = format_;
  view.base = texels_;
  view.bytes_per_row = bytes_per_row_;
  view.bytes_per_pixel = MTLPixelFormatBytesPerPixel(format_);
  view.width = static_cast<uint32_t>(width_);
  view.height = static_cast<uint32_t>(height_);
  return view;
}
