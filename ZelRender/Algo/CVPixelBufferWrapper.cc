/*
 * Keeps one image in a CoreVideo pixel buffer that OpenGL also sees as a texture, so CPU code and
 * the render engine share its storage. Init goes from texture cache to pixel buffer to texture,
 * then wraps that texture for the engine. Drawing through pass_ lands in the pixel buffer, and
 * MakeToShaderSampled copies it to an ordinary texture, which GetOryolID hands out under OpenGL.
 * DownloadData and UploadData work on the pixel buffer directly and need a successful Init first.
 */
#include <libyuv/convert_argb.h>

#include "Algo/BufferWrapper.h"
#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"
#include "platform/corevideo/cv_opengl_texture_cache.h"
#include "platform/system/autorelease_pool.h"
#include "platform/system/ns_opengl_context.h"

namespace zelrender {

namespace {

constexpr int32_t kBackendOpenGL = 0;
constexpr int32_t kBackendMetal = 1;

// Takes the setup by value and returns the changed copy. Clamping keeps linear filtering at a
// border from mixing in texels of the opposite edge.
Oryol::TextureSetup LinearClamped(Oryol::TextureSetup setup) {
  setup.Sampler.MinFilter = Oryol::TextureFilterMode::Linear;
  setup.Sampler.MagFilter = Oryol::TextureFilterMode::Linear;
  setup.Sampler.WrapU = Oryol::TextureWrapMode::ClampToEdge;
  setup.Sampler.WrapV = Oryol::TextureWrapMode::ClampToEdge;
  return setup;
}

}  // namespace

struct CVPixelBufferWrapper::Private {
  CVOpenGLTextureCacheRef textureCache = nullptr;
  CVPixelBufferRef secondBuffer = nullptr;  // nothing fills it
};

CVPixelBufferWrapper::CVPixelBufferWrapper(int32_t width, int32_t height, uint32_t usage)
    : BufferWrapperBase(width, height, usage), private_(new Private) {}

// Each reference is null until Init has stored it, so an object whose Init never ran or failed is
// torn down here too. The texture goes before the pixel buffer it is mapped on.
CVPixelBufferWrapper::~CVPixelBufferWrapper() {
  if (private_->secondBuffer) CVPixelBufferRelease(private_->secondBuffer);
  if (private_->textureCache) CVOpenGLTextureCacheRelease(private_->textureCache);
  if (glTexture_) CVBufferRelease(glTexture_);
  if (pixelBuffer_) CVPixelBufferRelease(pixelBuffer_);
  delete private_;
}

// A repeat call after success answers true without rebuilding anything. After a failure the whole
// sequence runs again, starting with a new texture cache.
bool CVPixelBufferWrapper::Init(Oryol::AppContext* context) {
  if (context == nullptr) return false;
  Oryol::Gfx& gfx = *context->gfx();
  backend_ = gfx.Backend();
  NSAutoreleasePoolScope pool;
  if (initialized_) return true;
  BindContext(context);

  CFDictionaryRef attributes = nullptr;
  if (backend_ == kBackendOpenGL) {
    // The cache is tied to the context current on the calling thread, so Init has to run where the
    // engine's OpenGL context is current.
    NSOpenGLContext* glContext = NSOpenGLContext::currentContext();
    const CGLContextObj cglContext = glContext ? glContext->cglContextObj() : nullptr;
    const CGLPixelFormatObj cglFormat =
        glContext ? glContext->pixelFormat()->cglPixelFormatObj() : nullptr;
    // A cache left by a failed attempt may belong to another context.
    if (private_->textureCache) CVOpenGLTextureCacheRelease(private_->textureCache);
    // Nulled at once, because a failing create below would otherwise leave a released pointer for
    // the destructor to release again.
    private_->textureCache = nullptr;
    if (CVOpenGLTextureCacheCreate(nullptr, nullptr, cglContext, cglFormat, nullptr,
                                   &private_->textureCache) != kCVReturnSuccess) {
      LLOG(E) << "CVOpenGLTextureCacheCreate failed.";
      return false;
    }
    // An empty dictionary is enough: the presence of the IOSurface key asks for IOSurface backing,
    // with default properties.
    CFDictionaryRef ioSurface = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks);
    const void* keys[] = {kCVPixelBufferOpenGLCompatibilityKey,
                          kCVPixelBufferIOSurfacePropertiesKey};
    const void* values[] = {kCFBooleanTrue, ioSurface};
    attributes = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                    &kCFTypeDictionaryValueCallBacks);
    // The attributes dictionary retained its values through the CFType callbacks, so the local
    // reference can go.
    CFRelease(ioSurface);
  } else if (backend_ == kBackendMetal) {
    LCHECK(false) << " No metal backend support";
    return false;
  } else {
    LLOG(E) << "No Implementation Backend.";
    return false;
  }

  LLOG(I) << "Width:" << width_ << " Height:" << height_;
  // Buffer and texture stay in locals until nothing can fail any more. Each error path releases
  // what it has made, and the members stay null for a later attempt.
  CVPixelBufferRef pixelBuffer = nullptr;
  const CVReturn created = CVPixelBufferCreate(nullptr, size_t(width_), size_t(height_),
                                               kCVPixelFormatType_32BGRA, attributes,
                                               &pixelBuffer);
  CFRelease(attributes);
  if (created != kCVReturnSuccess || pixelBuffer == nullptr) {
    LLOG(E) << "CVPixelBufferCreate failed.";
    return false;
  }
  CVOpenGLTextureRef glTexture = nullptr;
  if (CVOpenGLTextureCacheCreateTextureFromImage(nullptr, private_->textureCache, pixelBuffer,
                                                 nullptr, &glTexture) != kCVReturnSuccess) {
    LLOG(E) << "CVOpenGLTextureCacheCreateTextureFromImage failed.";
    CVPixelBufferRelease(pixelBuffer);
    return false;
  }
  // Zero is never the name of a real OpenGL texture, so it counts as a failure.
  const uint32_t glName = CVOpenGLTextureGetName(glTexture);
  if (glName == 0) {
    LLOG(E) << "CVOpenGLTextureGetName return Invalid OpenGL ID, ID is 0.";
    CVBufferRelease(glTexture);
    CVPixelBufferRelease(pixelBuffer);
    return false;
  }
  glID_ = int32_t(glName);
  // The cache bound its texture behind the engine's back.
  gfx.ResetStateCache();
  // The two textures and two passes created up to PopResourceLabel share one label, kept in
  // label_, under which they can be destroyed as a set.
  gfx.PushResourceLabel();

  // The engine wraps the cache's texture; its storage is the pixel buffer (BGRA bytes).
  Oryol::TextureSetup native = Oryol::TextureSetup::FromNativeTexture(
      width_, height_, 1, Oryol::TextureType::TextureRectangle, Oryol::PixelFormat::RGBA8,
      Oryol::Usage::Static, intptr_t(glName), 0);
  // Marked as a render target because pass_ below draws into it.
  native.IsRenderTarget = true;
  texture_ = gfx.CreateResource(native);
  pass_ = gfx.CreateResource(Oryol::PassSetup::From(texture_));

  // A rectangle texture needs its own sampler type and unnormalised coordinates. This plain 2D
  // texture of the same size lets ordinary shaders sample the picture.
  shaderTexture_ = gfx.CreateResource(LinearClamped(Oryol::TextureSetup::RenderTarget2D(
      width_, height_, Oryol::PixelFormat::RGBA8, Oryol::PixelFormat::None)));
  shaderPass_ = gfx.CreateResource(Oryol::PassSetup::From(shaderTexture_));

  label_ = gfx.PopResourceLabel();
  // Ownership passes to the members here, and the destructor releases both.
  pixelBuffer_ = pixelBuffer;
  glTexture_ = glTexture;
  initialized_ = true;
  return true;
}

// Writes tightly packed rows to dst whatever the stride of the pixel buffer: a width of 100 gives
// 400 bytes a row.
bool CVPixelBufferWrapper::DownloadData(void* dst, int32_t size) {
  const int64_t bufferWidth = int64_t(CVPixelBufferGetWidth(pixelBuffer_));
  const int64_t bufferHeight = int64_t(CVPixelBufferGetHeight(pixelBuffer_));
  CheckTransferSize(bufferWidth, bufferHeight, size);
  // The base address is valid for the CPU only between lock and unlock, and both calls must carry
  // the same flags.
  CVPixelBufferLockBaseAddress(pixelBuffer_, kCVPixelBufferLock_ReadOnly);
  // BGRA in the buffer, RGBA out: the first and third byte of each pixel change places.
  libyuv::ABGRToARGB(static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(pixelBuffer_)),
                     int(CVPixelBufferGetBytesPerRow(pixelBuffer_)), static_cast<uint8_t*>(dst),
                     int(bufferWidth * 4), int(bufferWidth), int(bufferHeight));
  CVPixelBufferUnlockBaseAddress(pixelBuffer_, kCVPixelBufferLock_ReadOnly);
  return true;
}

bool CVPixelBufferWrapper::UploadData(const void* src, int32_t size) {
  const int64_t bufferWidth = int64_t(CVPixelBufferGetWidth(pixelBuffer_));
  const int64_t bufferHeight = int64_t(CVPixelBufferGetHeight(pixelBuffer_));
  CheckTransferSize(bufferWidth, bufferHeight, size);
  // No read-only flag here, since the pixels are about to change.
  CVPixelBufferLockBaseAddress(pixelBuffer_, 0);
  // Swapping the first and third byte is its own inverse, so the same call serves both directions:
  // RGBA 10, 20, 30, 255 is stored as 30, 20, 10, 255.
  libyuv::ABGRToARGB(static_cast<const uint8_t*>(src), int(bufferWidth * 4),
                     static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(pixelBuffer_)),
                     int(CVPixelBufferGetBytesPerRow(pixelBuffer_)), int(bufferWidth),
                     int(bufferHeight));
  CVPixelBufferUnlockBaseAddress(pixelBuffer_, 0);
  return true;
}

// Under OpenGL the returned texture shows the picture of the last MakeToShaderSampled, not later
// writes to the pixel buffer.
Oryol::Id CVPixelBufferWrapper::GetOryolID() {
  return backend_ == kBackendOpenGL ? shaderTexture_ : texture_;
}

// Copies the full image from pass_ to shaderPass_ at the same size. Call it after each change of
// the pixel buffer, or shaders go on sampling the previous picture.
void CVPixelBufferWrapper::MakeToShaderSampled() {
  if (backend_ != kBackendOpenGL) return;
  renderContext_->gfx()->Blit(0, 0, width_, height_, 0, 0, width_, height_, pass_, shaderPass_);
}

}  // namespace zelrender
