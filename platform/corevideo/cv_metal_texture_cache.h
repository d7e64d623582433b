// Metal textures over the planes of pixel buffers, without a copy: kernels read and write the
// pixel buffer's own memory, and the texture keeps the pixel buffer alive.
#pragma once

#include <cstddef>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_resource.h"
#include "platform/system/core_foundation.h"

typedef struct __CVMetalTextureCache* CVMetalTextureCacheRef;
typedef CVImageBufferRef CVMetalTextureRef;  // released with CVBufferRelease

// Texture attribute: the MTLTextureUsage of the textures (a number); shader read without it.
extern const CFStringRef kCVMetalTextureUsage;

CVReturn CVMetalTextureCacheCreate(CFAllocatorRef allocator, CFDictionaryRef cacheAttributes,
                                   MTLDevice* metalDevice, CFDictionaryRef textureAttributes,
                                   CVMetalTextureCacheRef* cacheOut);

// A texture of `pixelFormat`, width × height, over plane `planeIndex` (0 for a one-plane
// buffer). Fails with kCVReturnPixelBufferNotMetalCompatible for a buffer that is not,
// kCVReturnInvalidPixelFormat when the texture's rows do not fit the plane's rows, and
// kCVReturnInvalidArgument for a missing argument, plane or size beyond the plane.
CVReturn CVMetalTextureCacheCreateTextureFromImage(CFAllocatorRef allocator,
                                                   CVMetalTextureCacheRef textureCache,
                                                   CVImageBufferRef sourceImage,
                                                   CFDictionaryRef textureAttributes,
                                                   MTLPixelFormat pixelFormat, size_t width,
                                                   size_t height, size_t planeIndex,
                                                   CVMetalTextureRef* textureOut);

// Borrowed; nullptr for anything but a texture of the cache.
MTLTexture* CVMetalTextureGetTexture(CVMetalTextureRef image);
void CVMetalTextureCacheFlush(CVMetalTextureCacheRef textureCache, CVOptionFlags options);
