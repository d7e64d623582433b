/*
 * Backs a buffer with one RGBA8 OpenGL texture whose usage mask fixes the direction of travel: a
 * streamed texture is filled from CPU memory and sampled, a read-back texture is rendered to and
 * then read into CPU memory. Init must run before either transfer, because it binds the context
 * and creates the texture and pass they use. Both transfers move the whole image, so the byte
 * count is checked against width and height first.
 */
#include "Algo/BufferWrapper.h"
#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "Util/Image/ImageResource.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

constexpr uint32_t kStreamed = BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING;  // 6
constexpr uint32_t kReadBack = BufferUsage::CPU_READ | BufferUsage::GPU_RENDERING;  // 9

void LinearClamped(Oryol::TextureSetup& setup) {
  setup.Sampler.MinFilter = Oryol::TextureFilterMode::Linear;
  setup.Sampler.MagFilter = Oryol::TextureFilterMode::Linear;
  setup.Sampler.WrapU = Oryol::TextureWrapMode::ClampToEdge;
  setup.Sampler.WrapV = Oryol::TextureWrapMode::ClampToEdge;
}

}  // namespace

OpenGLTextureWrapper::OpenGLTextureWrapper(int32_t width, int32_t height, uint32_t usage)
    : BufferWrapperBase(width, height, usage) {}

// A repeated call returns before BindContext, so the wrapper stays with the context of its first
// successful call.
bool OpenGLTextureWrapper::Init(Oryol::AppContext* appContext) {
  LCHECK(appContext != nullptr);
  if (initialized_) return true;
  BindContext(appContext);
  Oryol::Gfx& gfx = *appContext->gfx();
  // Resources created between the push and the pop share one label, so label_ covers the texture
  // and, for read-back, the pass as well.
  gfx.PushResourceLabel();

  Oryol::TextureSetup setup;
  // The mask is compared whole, not flag by flag: one extra flag matches neither branch and fails
  // the check.
  if (usage_ == kStreamed) {
    setup = Oryol::TextureSetup::FromPixelData2D(width_, height_, 1, Oryol::PixelFormat::RGBA8,
                                                 Oryol::TextureSetup());
    setup.TextureUsage = Oryol::Usage::Stream;
  } else if (usage_ == kReadBack) {
    setup = Oryol::TextureSetup::RenderTarget2D(width_, height_, Oryol::PixelFormat::RGBA8,
                                                Oryol::PixelFormat::None);
  } else {
    LCHECK(false);
  }
  LinearClamped(setup);
  texture_ = gfx.CreateResource(setup);
  LCHECK(texture_.IsValid());
  // DownloadData reads through this pass; a streamed texture is never a render target and gets
  // none.
  if (usage_ == kReadBack) pass_ = gfx.CreateResource(Oryol::PassSetup::From(texture_));

  glID_ = int32_t(gfx.QueryResourceNativeInfo(texture_).Texture);
  label_ = gfx.PopResourceLabel();
  initialized_ = true;
  return true;
}

bool OpenGLTextureWrapper::DownloadData(void* dst, int32_t size) {
  LCHECK(usage_ != (BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING));
  // The read writes the whole image: the destination must hold exactly that.
  CheckTransferSize(width_, height_, size);
  renderContext_->gfx()->ReadFrame(0, 0, width_, height_, Oryol::PixelFormat::RGBA8, dst, pass_,
                                   0);
  return true;
}

bool OpenGLTextureWrapper::UploadData(const void* src, int32_t size) {
  LCHECK(usage_ == (BufferUsage::CPU_WRITE | BufferUsage::GPU_SAMPLING) ||
         usage_ == (BufferUsage::CPU_READ | BufferUsage::CPU_WRITE));
  // The upload reads the whole image from the source.
  CheckTransferSize(width_, height_, size);
  ImageResource::UpdateImageResource(renderContext_, texture_, src, uint32_t(size));
  return true;
}

}  // namespace zelrender
