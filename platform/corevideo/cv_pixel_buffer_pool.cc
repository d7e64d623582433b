/*
 * Keeps a checked recipe for pixel buffers and makes one from it on each request. Creation reads
 * format, width and height out of the attribute dictionary, tries the recipe once, and stores it
 * in a reference-counted pool object. A later take only hands the stored values to
 * CVPixelBufferCreate, so its errors reach the caller unchanged and the pool keeps no list of
 * buffers.
 */
#include "platform/corevideo/cv_pixel_buffer_pool.h"

#include <cstdint>

struct __CVPixelBufferPool : NSObject {
  __CVPixelBufferPool(OSType format, size_t width, size_t height, CFDictionaryRef attributes)
      : format(format), width(width), height(height), attributes(attributes) {
    // Retained, not copied: the pool's reference keeps the dictionary alive until the destructor,
    // whatever the caller releases.
    CFRetain(attributes);
  }
  ~__CVPixelBufferPool() override { CFRelease(attributes); }

  OSType format;
  size_t width;
  size_t height;
  CFDictionaryRef attributes;
};

namespace {

// True only if the key holds a CFNumber in 1..max. A missing key, another type, zero or a negative
// number gives false, and out may then hold the rejected value. The type check must come before
// the cast, as dictionary values are untyped pointers.
bool NumberAttribute(CFDictionaryRef attributes, CFStringRef key, int64_t max, int64_t* out) {
  const void* value = CFDictionaryGetValue(attributes, key);
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return false;
  return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, out) &&
         *out > 0 && *out <= max;
}

}  // namespace

CVReturn CVPixelBufferPoolCreate(CFAllocatorRef, CFDictionaryRef,
                                 CFDictionaryRef pixelBufferAttributes,
                                 CVPixelBufferPoolRef* poolOut) {
  if (!poolOut) return kCVReturnInvalidArgument;
  *poolOut = nullptr;
  if (!pixelBufferAttributes) return kCVReturnInvalidPixelBufferAttributes;
  int64_t format = 0, width = 0, height = 0;
  // The limits keep the later casts lossless: UINT32_MAX is the largest OSType, and INT32_MAX fits
  // size_t.
  if (!NumberAttribute(pixelBufferAttributes, kCVPixelBufferPixelFormatTypeKey, UINT32_MAX,
                       &format) ||
      !NumberAttribute(pixelBufferAttributes, kCVPixelBufferWidthKey, INT32_MAX, &width) ||
      !NumberAttribute(pixelBufferAttributes, kCVPixelBufferHeightKey, INT32_MAX, &height)) {
    return kCVReturnInvalidPixelBufferAttributes;
  }
  // A pool that could never make a buffer is refused now rather than at every take.
  CVPixelBufferRef probe = nullptr;
  const CVReturn status = CVPixelBufferCreate(nullptr, size_t(width), size_t(height),
                                              OSType(format), pixelBufferAttributes, &probe);
  if (status != kCVReturnSuccess) return status;
  CVPixelBufferRelease(probe);
  *poolOut = new __CVPixelBufferPool(OSType(format), size_t(width), size_t(height),
                                     pixelBufferAttributes);
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef, CVPixelBufferPoolRef pool,
                                            CVPixelBufferRef* pixelBufferOut) {
  if (!pixelBufferOut) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (!pool) return kCVReturnInvalidArgument;
  return CVPixelBufferCreate(nullptr, pool->width, pool->height, pool->format, pool->attributes,
                             pixelBufferOut);
}

void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool) {
  if (pool) pool->release();
}
