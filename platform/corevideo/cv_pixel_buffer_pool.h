// Pixel-buffer pools: buffers of one format and size, described by the pixel-buffer attributes
// given at creation (format, width and height are required; the other keys go to
// CVPixelBufferCreate unchanged). Every buffer the pool hands out is a new one.
#pragma once

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/system/core_foundation.h"

typedef struct __CVPixelBufferPool* CVPixelBufferPoolRef;

// kCVReturnInvalidPixelBufferAttributes without a format, width or height (or one that does
// not fit), and CVPixelBufferCreate's error when the attributes cannot make a buffer.
CVReturn CVPixelBufferPoolCreate(CFAllocatorRef allocator, CFDictionaryRef poolAttributes,
                                 CFDictionaryRef pixelBufferAttributes,
                                 CVPixelBufferPoolRef* poolOut);
CVReturn CVPixelBufferPoolCreatePixelBuffer(CFAllocatorRef allocator, CVPixelBufferPoolRef pool,
                                            CVPixelBufferRef* pixelBufferOut);
void CVPixelBufferPoolRelease(CVPixelBufferPoolRef pool);
