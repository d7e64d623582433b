// CoreVideo's OpenGL texture cache over pixel buffers, made for a GL context's CGL handles.
//
// Without shared memory, a texture of the cache is a rectangle texture (GL_TEXTURE_RECTANGLE,
// RGBA8) that mirrors an IOSurface-backed one-plane BGRA buffer: it starts with the buffer's
// pixels; locking the buffer on a thread where the cache's context is current copies the
// texture back into it, and a write unlock there copies the buffer into the texture. Locks on
// any other thread touch no GL: they see the pixels of the last copy back, and what they write
// stays in the buffer only, until the next lock on the context's thread copies the texture
// over it; so pixels meant for GL are written on that thread. The cache keeps every texture it
// made until a flush, which copies the still-mirrored textures back (when its context is
// current) and deletes those nobody else holds. Render thread of the cache's context only;
// buffer locks may come from any thread.
#pragma once

#include <cstdint>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/system/core_foundation.h"
#include "platform/system/ns_opengl_context.h"  // the CGL handles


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
