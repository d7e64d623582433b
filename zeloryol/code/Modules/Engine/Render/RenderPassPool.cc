/*
 * Lends out offscreen passes and keeps returned ones in a list for reuse. FetchRenderPass removes
 * a matching entry from the list or creates a new pass, so a pass in use is known only to its
 * holder until ReturnRenderPass. Each pass and its texture share one resource label, which is what
 * gets destroyed.
 */
#include "Engine/Render/RenderPassPool.h"

#include <cinttypes>

#include "Core/App/AppContext.h"
#include "Core/Log.h"
#include "Gfx/Gfx.h"

namespace Oryol {

RenderPassPool::RenderPassPool(AppContext* ctx, size_t capacity)
    : appContext_(ctx), gfxRef_(ctx != nullptr ? ctx->gfx() : nullptr), capacity_(capacity) {}

RenderPassPool::~RenderPassPool() { PurgeUnusedRenderPasses(); }

Gfx& RenderPassPool::gfx() {
  o_assert(this->appContext_);
  return *appContext_->gfx();
}

RenderPassItem RenderPassPool::FetchRenderPass(int width, int height, bool withDepth,
                                               bool multisampled, TextureWrapMode::Code wrap) {
  const PixelFormat::Code depthFormat = withDepth ? PixelFormat::DEPTH : PixelFormat::None;
  // Without the feature a multisampled request becomes a single-sample one, and so can reuse a
  // pass made for a plain request.
  const int samples = multisampled && gfx().QueryFeature(GfxFeature::MSAARenderTargets) ? 4 : 1;

  for (auto it = freePasses_.begin(); it != freePasses_.end(); ++it) {
    const TextureSetup& ts = it->textureSetup;
    if (ts.Width == width && ts.Height == height && ts.DepthFormat == depthFormat &&
        ts.SampleCount == samples && ts.Sampler.WrapU == wrap && ts.Sampler.WrapV == wrap) {
      // Copied first, because erase destroys the element that it refers to.
      RenderPassItem item = *it;
      freePasses_.erase(it);
      return item;
    }
  }

  // The empty check matters for capacity 0, where 0 >= 0 holds and front() would have no element.
  // Each miss drops at most one pass.
  if (!freePasses_.empty() && freePasses_.size() >= capacity_) {
    const RenderPassItem& oldest = freePasses_.front();
    if (oldest.label.IsValid()) gfx().DestroyResources(oldest.label);
    freePasses_.pop_front();
  }

  gfx().PushResourceLabel();
  TextureSetup ts = TextureSetup::RenderTarget2D(width, height, PixelFormat::RGBA8, depthFormat);
  ts.Sampler.WrapU = wrap;
  ts.Sampler.WrapV = wrap;
  ts.Sampler.MagFilter = TextureFilterMode::Linear;
  ts.Sampler.MinFilter = TextureFilterMode::Linear;
  ts.SampleCount = samples;
  const Id texture = gfx().CreateResource(ts);
  // With depth, the same texture id serves as colour and depth attachment.
  const PassSetup ps = PassSetup::From(texture, withDepth ? texture : Id::InvalidId());
  const Id pass = gfx().CreateResource(ps);
  const ResourceLabel label = gfx().PopResourceLabel();
  return RenderPassItem(pass, ts, ps, label);
}

void RenderPassPool::ReturnRenderPass(const RenderPassItem& item) {
  // A second return of one pass would let two later fetches draw into the same texture.
  if (item.passId.IsValid()) {
    for (const RenderPassItem& free : freePasses_) {
      if (free.passId == item.passId) {
        Log::Warn("RenderPassPool ReturnRenderPass: pass %" PRIu64 " is already free\n",
                  item.passId.Value());
        return;
      }
    }
  }
  // Appending keeps the oldest return at the front, where eviction takes it.
  freePasses_.push_back(item);
}

void RenderPassPool::PurgeUnusedRenderPasses() {
  for (RenderPassItem& item : freePasses_) {
    // Uses the weak reference, not gfx(), because the destructor comes through here and may run
    // after the context is gone.
    gfxRef_.FreeLabel(&item.label);
  }
  freePasses_.clear();
}

}  // namespace Oryol
