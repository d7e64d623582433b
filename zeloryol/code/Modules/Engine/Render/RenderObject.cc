/*
 * Carries a scene node through its life with the GPU: Init gathers what InitRenderResource creates
 * under one label, the render steps hold the viewport while the object is visible, and the
 * destructor frees the label. Init is called directly or by OnObjectAdded, which borrows the
 * context of an initialised ancestor. The destructor goes through the weak gfxRef_ instead of
 * appContext_, since the context may be gone by then.
 */
#include "Engine/Render/RenderObject.h"

#include "Core/App/AppContext.h"
#include "Core/Log.h"
#include "Gfx/Gfx.h"

namespace Oryol {

namespace {
// Using an object after its destructor ran: a dangling pointer somewhere, so stop here.
#define RENDER_OBJECT_ALIVE(step)                                                        \
  do {                                                                                   \
    if (destructed_) {                                                                   \
      o_error("FATAL ERROR: RenderObject " step                                          \
              ": after destructing. Maybe object destruct without removing from object " \
              "group?\n");                                                               \
    }                                                                                    \
  } while (false)
}  // namespace

RenderObject::~RenderObject() {
  // An object that was never initialised has nothing to free and goes without a warning.
  if (inited_ && resourceLabel_.IsValid()) {
    if (Gfx* g = gfxRef_.Get()) {
      g->DestroyResources(resourceLabel_);
    } else {
      Log::Warn("RenderObject destruct after gfx discarded! (RenderObject: %p, name: %s)\n",
                static_cast<void*>(this), Name().c_str());
    }
  }
  resourceLabel_ = ResourceLabel();
  inited_ = false;
  destructed_ = true;
}

void RenderObject::FreeLabel(ResourceLabel* label) { gfxRef_.FreeLabel(label); }

Gfx& RenderObject::gfx() {
  o_assert(this->appContext_);
  return *appContext_->gfx();
}

bool RenderObject::IsCamera() {
  RENDER_OBJECT_ALIVE("IsCamera");
  return false;
}

bool RenderObject::IsRenderObject() {
  RENDER_OBJECT_ALIVE("IsRenderObject");
  return true;
}

int RenderObject::Init(AppContext* ctx) {
  RENDER_OBJECT_ALIVE("Init");
  // A failed result is cached too and not retried. Another context runs the whole sequence again
  // and replaces the label without destroying the earlier one.
  if (inited_ && appContext_ == ctx) return initResult_;
  inited_ = true;
  // Must be set before the first gfx() call, which asserts on it.
  appContext_ = ctx;
  gfxRef_ = GfxWeakRef(&gfx());
  // Everything created between push and pop falls under the popped label, also when
  // InitRenderResource returns an error.
  gfx().PushResourceLabel();
  initResult_ = InitRenderResource();
  resourceLabel_ = gfx().PopResourceLabel();
  return initResult_;
}

void RenderObject::OnBeforeRender(Camera*, const glm::vec4& viewport) {
  RENDER_OBJECT_ALIVE("OnBeforeRenderPass");
  if (!inited_) {
    Log::Warn(
        "RenderObject not init, can't render RenderObject: %p, name: %s). You must call Init() "
        "after Render Object constructed\n",
        static_cast<void*>(this), Name().c_str());
    return;
  }
  if (visible_) viewport_ = viewport;
}

void RenderObject::OnAfterRender(Camera*) {
  RENDER_OBJECT_ALIVE("OnAfterRenderPass");
  if (visible_) viewport_ = glm::vec4(0.0f);
}

void RenderObject::OnObjectAdded() {
  RENDER_OBJECT_ALIVE("OnObjectAdded");
  o_assert(Parent() != nullptr);
  for (Object3D* up = Parent(); up != nullptr; up = up->Parent()) {
    // Plain nodes and uninitialised render objects are passed over, not treated as the end of the
    // search. If no ancestor qualifies, the object waits for an explicit Init.
    if (!up->IsRenderObject()) continue;
    auto* ancestor = static_cast<RenderObject*>(up);
    if (!ancestor->inited_) continue;
    Log::Info("RenderObject(%s) OnObjectAdded: Init\n", Name().c_str());
    // Virtual, so a group attached here also initialises its children.
    Init(ancestor->appContext_);
    return;
  }
}

RenderObject* RenderObject::GetScene() {
  // Starts at the parent, so a scene does not find itself.
  for (Object3D* up = Parent(); up != nullptr; up = up->Parent()) {
    if (up->IsRenderObject() && static_cast<RenderObject*>(up)->IsScene()) {
      return static_cast<RenderObject*>(up);
    }
  }
  return nullptr;
}

}  // namespace Oryol
