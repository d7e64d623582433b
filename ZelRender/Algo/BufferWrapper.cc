/*
 * Holds what the image wrappers share: finding the source of a copy, blitting between the
 * wrapper's own pass and another, and releasing its resources. A derived Init has to supply the
 * context, texture, pass and GL id that these methods use. The whole-image copy resolves its
 * source and then goes through the rectangle overload, so both end in the same blit.
 */
#include "Algo/BufferWrapper.h"

#include "Algo/AlgoUtil.h"
#include "Algo/BlitSource.h"
#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

BlitSource ResolveBlitSource(Oryol::Gfx& gfx, const Oryol::Id& srcTexture,
                             const Oryol::Id& srcPass, int32_t fallbackWidth,
                             int32_t fallbackHeight) {
  BlitSource source{srcPass, fallbackWidth, fallbackHeight};
  if (!source.pass.IsValid()) {
    if (!srcTexture.IsValid()) return source;  // the default framebuffer
    const Oryol::TextureSetup texSetup = gfx.QueryTextureSetup(srcTexture);
    LCHECK(texSetup.IsRenderTarget)
        << "src pass invaild and texture not render target, copy failed";
    // Destroyed at once: the engine frees it at the end of the frame, after this copy.
    gfx.PushResourceLabel();
    source.pass = gfx.CreateResource(Oryol::PassSetup::From(srcTexture));
    gfx.DestroyResources(gfx.PopResourceLabel());
    if (!source.pass.IsValid()) return source;
  }
  // The size comes from the pass's attachment, not from srcTexture. If both are given and differ,
  // say a 640x360 texture and a 1280x720 attachment, the result is 1280x720.
  const Oryol::Id srcTexId = gfx.QueryPassSetup(source.pass).ColorAttachments[0].Texture;
  LCHECK(srcTexId.IsValid()) << "render pass color attachment0 invaild, copy failed";
  const auto size = AlgoUtil::QueryWidthHeightFromTexture(srcTexId, gfx);
  source.width = size.first;
  source.height = size.second;
  return source;
}

BufferWrapperBase::BufferWrapperBase(int32_t width, int32_t height, uint32_t usage)
    : width_(width), height_(height), usage_(usage) {}

BufferWrapperBase::~BufferWrapperBase() {
  // The label is invalid until Init, so the flag keeps a wrapper that was never initialised from
  // freeing it.
  if (initialized_) gfxRef_.FreeLabel(&label_);
}

void BufferWrapperBase::BindContext(Oryol::AppContext* context) {
  // Copies use this plain pointer, so the context must still be alive whenever one is made; only
  // the destructor goes through the weak reference.
  renderContext_ = context;
  gfxRef_ = Oryol::GfxWeakRef(context->gfx());
}

bool BufferWrapperBase::Init(Oryol::AppContext*) {
  LCHECK(false);
  return false;
}

bool BufferWrapperBase::CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass,
                                        bool wait) {
  const BlitSource source =
      ResolveBlitSource(*renderContext_->gfx(), srcTexture, srcPass, width_, height_);
  // Passes source.pass rather than srcPass, since it may have been created just now. The scaling
  // ignores aspect ratio: a 1920x1080 source is squeezed onto a 256x256 image.
  return CopyFromTexture(srcTexture, source.pass, wait, 0, 0, source.width, source.height, 0, 0,
                         width_, height_);
}

// The texture argument is ignored and only the pass is read. A caller that has just a texture must
// resolve a pass first, as the overload above does.
bool BufferWrapperBase::CopyFromTexture(const Oryol::Id&, const Oryol::Id& srcPass, bool wait,
                                        int32_t srcX0, int32_t srcY0, int32_t srcX1,
                                        int32_t srcY1, int32_t dstX0, int32_t dstY0,
                                        int32_t dstX1, int32_t dstY1) {
  Oryol::Gfx& gfx = *renderContext_->gfx();
  gfx.Blit(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, srcPass, pass_);
  // Without the wait, the GPU may still be writing on return, so a CPU reader needs this or a
  // fence.
  if (wait) gfx.WaitFinish();
  return true;
}

bool BufferWrapperBase::CopyToTexture(const Oryol::Id&, const Oryol::Id& dstPass, bool wait) {
  Oryol::Gfx& gfx = *renderContext_->gfx();
  // Copies one to one with no scaling: a 256x256 image fills only a quarter of a 512x512 target.
  gfx.Blit(0, 0, width_, height_, 0, 0, width_, height_, pass_, dstPass);
  if (wait) gfx.WaitFinish();
  return true;
}

void BufferWrapperBase::CheckTransferSize(int64_t bufferWidth, int64_t bufferHeight,
                                          int32_t size) {
  const int64_t bufferSize = size;
  // Computed in 64 bits, because 32768 x 16384 x 4 is 2^31 and would overflow an int32_t. A
  // 640x480 image needs exactly 1228800 bytes.
  LCHECK(bufferSize == bufferWidth * bufferHeight * 4);
}

bool BufferWrapperBase::DownloadData(void*, int32_t) {
  LCHECK(false);
  return false;
}

bool BufferWrapperBase::UploadData(const void*, int32_t) {
  LCHECK(false);
  return false;
}

int BufferWrapperBase::GetGLID() {
  LCHECK(glID_ > 0);
  return glID_;
}

int BufferWrapperBase::GetWidth() {
  // The size is known from construction, yet it is withheld until a GL id exists.
  LCHECK(glID_ > 0);
  return width_;
}

int BufferWrapperBase::GetHeight() {
  LCHECK(glID_ > 0);
  return height_;
}

// Unchecked, unlike the getters above: before Init this is simply an invalid id.
Oryol::Id BufferWrapperBase::GetOryolID() { return texture_; }

Oryol::Id BufferWrapperBase::GetPassID() { return pass_; }

AHardwareBufferWrapper::AHardwareBufferWrapper(int32_t width, int32_t height, uint32_t usage)
    : BufferWrapperBase(width, height, usage) {}

// Leaves the GL id at 0 and the context unbound, so the inherited size getters and copies must not
// be used.
bool AHardwareBufferWrapper::Init(Oryol::AppContext*) { return false; }

// Overrides the base's fatal check, so a transfer on this kind reports failure instead of stopping
// the program.
bool AHardwareBufferWrapper::DownloadData(void*, int32_t) { return false; }

bool AHardwareBufferWrapper::UploadData(const void*, int32_t) { return false; }

}  // namespace zelrender
