// Offscreen passes (a colour texture, optionally used as depth too) handed out and taken back,
// so that passes of recurring sizes are created once. Render thread of its context.
#pragma once

#include <cstddef>
#include <list>

#include "Gfx/Gfx.h"
#include "Gfx/GfxSetup.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {

class AppContext;

struct RenderPassItem {
  RenderPassItem() = default;
  RenderPassItem(const Id& passId, const TextureSetup& textureSetup, const PassSetup& passSetup,
                 const ResourceLabel& label)
      : passId(passId), textureSetup(textureSetup), passSetup(passSetup), label(label) {}

  // Invalid: an empty item.
  Id passId;
  // Width, height, depth format, sample count and wrap identify the pass for reuse.
  TextureSetup textureSetup;
  // Colour attachment 0 is the texture to sample.
  PassSetup passSetup;
  // Destroying it frees the texture and the pass.
  ResourceLabel label;
};

class RenderPassPool {
 public:
  // Made once the context's Gfx is set up.
  RenderPassPool(AppContext* ctx, size_t capacity);
  // Frees the free passes while the Gfx lives, and nothing of a discarded or freed context.
  ~RenderPassPool();
  RenderPassPool(const RenderPassPool&) = delete;
  RenderPassPool& operator=(const RenderPassPool&) = delete;

  // A free pass of this kind, or a new one; a miss on a full free list first destroys the
  // oldest free pass.
  RenderPassItem FetchRenderPass(int width, int height, bool withDepth, bool multisampled,
                                 TextureWrapMode::Code wrap);
  // The item is the pool's again; one already free is not added a second time.
  void ReturnRenderPass(const RenderPassItem& item);
  // Destroys every free pass; passes handed out are left alone.
  void PurgeUnusedRenderPasses();
  const std::list<RenderPassItem>& FreePasses() const { return freePasses_; }

 private:
  Gfx& gfx();

  AppContext* appContext_ = nullptr;
  GfxWeakRef gfxRef_;
  size_t capacity_ = 0;
  std::list<RenderPassItem> freePasses_;  // oldest first
};

}  // namespace Oryol
