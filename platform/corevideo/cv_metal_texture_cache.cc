/*
 * Wraps planes of a pixel buffer as Metal textures that use the plane's own memory. A create call
 * checks the source and size, puts a no-copy MTLBuffer over the plane, then makes the texture from
 * that buffer. References chain from wrapper to texture to MTLBuffer to pixel buffer, so the
 * pixels outlive the last user of the texture.
 */
#include "platform/corevideo/cv_metal_texture_cache.h"

#include "platform/corevideo/cv_buffer_object.h"

const CFStringRef kCVMetalTextureUsage = CFSTR("MetalTextureUsage");

// Holds its own reference to the device, so the caller may release the device after creating the
// cache.
struct __CVMetalTextureCache : NSObject {
  explicit __CVMetalTextureCache(MTLDevice* d) : device(NSRef<MTLDevice>::Retain(d)) {}
  NSRef<MTLDevice> device;
};

namespace {

// A Metal texture made from one plane of a pixel buffer.
class CVMetalTextureObject : public __CVBuffer {
 public:
  explicit CVMetalTextureObject(NSRef<MTLTexture> texture) : texture_(std::move(texture)) {}
  MTLTexture* texture() const { return texture_.get(); }

 private:
  NSRef<MTLTexture> texture_;
};

// A missing key, a value that does not read as an integer and a negative number all end in shader
// read. An explicit 0 passes through as 0.
MTLTextureUsage UsageFrom(CFDictionaryRef attributes) {
  const void* value = attributes ? CFDictionaryGetValue(attributes, kCVMetalTextureUsage) : nullptr;
  int64_t usage = 0;
  if (value && CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &usage) &&
      usage >= 0) {
    return static_cast<MTLTextureUsage>(usage);
  }
  return MTLTextureUsageShaderRead;
}

}  // namespace

CVReturn CVMetalTextureCacheCreate(CFAllocatorRef, CFDictionaryRef, MTLDevice* metalDevice,
                                   CFDictionaryRef, CVMetalTextureCacheRef* cacheOut) {
  if (!cacheOut) return kCVReturnInvalidArgument;
  *cacheOut = nullptr;
  if (!metalDevice) return kCVReturnInvalidArgument;
  *cacheOut = new __CVMetalTextureCache(metalDevice);
  return kCVReturnSuccess;
}

CVReturn CVMetalTextureCacheCreateTextureFromImage(CFAllocatorRef,
                                                   CVMetalTextureCacheRef textureCache,
                                                   CVImageBufferRef sourceImage,
                                                   CFDictionaryRef textureAttributes,
                                                   MTLPixelFormat pixelFormat, size_t width,
                                                   size_t height, size_t planeIndex,
                                                   CVMetalTextureRef* textureOut) {
  if (!textureOut) return kCVReturnInvalidArgument;
  *textureOut = nullptr;
  CVPixelBufferObject* buffer = sourceImage ? CVPixelBufferObject::From(sourceImage) : nullptr;
  if (!textureCache || !buffer) return kCVReturnInvalidArgument;
  if (!buffer->metal_compatible()) return kCVReturnPixelBufferNotMetalCompatible;
  const size_t plane_count = buffer->planar() ? buffer->planes().size() : 1;
  if (planeIndex >= plane_count) return kCVReturnInvalidArgument;
  const CVPlane& plane = buffer->planes()[planeIndex];
  if (width == 0 || height == 0 || width > plane.width || height > plane.height) {
    return kCVReturnInvalidArgument;
  }
  const size_t bpp = MTLPixelFormatBytesPerPixel(pixelFormat);
  // Rows must fit the plane's stride: a plane 100 pixels wide with 448-byte rows takes a 4-byte
  // format (400 bytes) but not a 16-byte one (1600).
  if (bpp == 0 || width * bpp > plane.bytes_per_row) return kCVReturnInvalidPixelFormat;

  // The texture's buffer holds a reference to the pixel buffer until the texture is gone.
  buffer->retain();
  // The last row counts without its padding: 100 × 50 at 4 bytes with 448-byte rows gives 448 * 49
  // + 400 = 22352 bytes.
  const size_t length = plane.bytes_per_row * (height - 1) + width * bpp;
  MTLBuffer* memory = textureCache->device->newBufferWithBytesNoCopy(
      plane.base, length, MTLResourceStorageModeShared,
      [buffer](void*, NSUInteger) { buffer->release(); });
  if (!memory) {
    // No MTLBuffer exists to run the deallocator, so the reference taken above is given back here.
    buffer->release();
    return kCVReturnAllocationFailed;
  }
  MTLTextureDescriptor descriptor =
      MTLTextureDescriptor::texture2DDescriptor(pixelFormat, width, height, false);
  descriptor.usage = UsageFrom(textureAttributes);
  descriptor.storageMode = MTLStorageModeShared;
  auto texture = NSRef<MTLTexture>::Adopt(memory->newTextureWithDescriptor(descriptor, 0, plane.bytes_per_row));
  // The texture now keeps the MTLBuffer alive. If no texture was made, this drops the last
  // reference and the deallocator releases the pixel buffer.
  memory->release();
  if (!texture) return kCVReturnInvalidPixelFormat;
  *textureOut = new CVMetalTextureObject(std::move(texture));
  return kCVReturnSuccess;
}

MTLTexture* CVMetalTextureGetTexture(CVMetalTextureRef image) {
  auto* texture = image ? dynamic_cast<CVMetalTextureObject*>(image) : nullptr;
  return texture ? texture->texture() : nullptr;
}

// Nothing to do: the cache holds no textures.
void CVMetalTextureCacheFlush(CVMetalTextureCacheRef, CVOptionFlags) {}
