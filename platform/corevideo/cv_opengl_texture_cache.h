// CoreVideo's OpenGL texture cache over pixel buffers, and the two CGL calls it is made with.
//
// A texture of the cache is a rectangle texture (GL_TEXTURE_RECTANGLE, RGBA8) that mirrors an
// IOSurface-backed one-plane BGRA buffer: it starts with the buffer's pixels, and locking the
// buffer on a thread where the cache's context is current copies the texture back into it. The
// cache keeps every texture it made until a flush, which copies the still-mirrored textures
// back (when its context is current) and deletes those nobody else holds. Render thread of the
// cache's context only; buffer locks may come from any thread.
#pragma once

#include <cstdint>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/system/core_foundation.h"

// The GL context current on the calling thread, or null.
typedef struct _CGLContextObject* CGLContextObj;
typedef struct _CGLPixelFormatObject* CGLPixelFormatObj;
CGLContextObj CGLGetCurrentContext();
// Null for a null context.
CGLPixelFormatObj CGLGetPixelFormat(CGLContextObj context);

typedef struct __CVOpenGLTextureCache* CVOpenGLTextureCacheRef;
typedef CVImageBufferRef CVOpenGLTextureRef;  // released with CVBufferRelease

// kCVReturnInvalidArgument without an output or a context.
CVReturn CVOpenGLTextureCacheCreate(CFAllocatorRef allocator, CFDictionaryRef cacheAttributes,
                                    CGLContextObj cglContext, CGLPixelFormatObj cglPixelFormat,
                                    CFDictionaryRef textureAttributes,
                                    CVOpenGLTextureCacheRef* cacheOut);

// Fails with kCVReturnPixelBufferNotOpenGLCompatible for a buffer that is not a BGRA one made
// with IOSurface properties, and kCVReturnInvalidArgument when an argument is missing or the
// cache's context is not current.
CVReturn CVOpenGLTextureCacheCreateTextureFromImage(CFAllocatorRef allocator,
                                                    CVOpenGLTextureCacheRef textureCache,
                                                    CVImageBufferRef sourceImage,
                                                    CFDictionaryRef attributes,
                                                    CVOpenGLTextureRef* textureOut);

// 0 for anything but a texture of a cache.
uint32_t CVOpenGLTextureGetTarget(CVOpenGLTextureRef texture);
uint32_t CVOpenGLTextureGetName(CVOpenGLTextureRef texture);

void CVOpenGLTextureCacheFlush(CVOpenGLTextureCacheRef textureCache, CVOptionFlags options);
void CVOpenGLTextureCacheRelease(CVOpenGLTextureCacheRef textureCache);

// Textures the cache holds (flushed ones are gone), for tests.
size_t CVOpenGLTextureCacheTextureCount(CVOpenGLTextureCacheRef textureCache);
