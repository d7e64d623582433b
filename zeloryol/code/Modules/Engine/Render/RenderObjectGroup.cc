/*
 * Passes initialisation and the three render steps down the tree. Each step visits the children in
 * order and, through virtual calls, recurses into nested groups; plain nodes are skipped together
 * with whatever hangs below them. Init reaches hidden children as well, while the render steps
 * stop at an invisible object.
 */
#include "Engine/Render/RenderObjectGroup.h"

#include "Gfx/Gfx.h"

namespace Oryol {

namespace {
// The child as a render object, or null for a plain node.
RenderObject* renderable(const std::shared_ptr<Object3D>& child) {
  return child->IsRenderObject() ? static_cast<RenderObject*>(child.get()) : nullptr;
}
RenderObject* visibleRenderable(const std::shared_ptr<Object3D>& child) {
  RenderObject* ro = renderable(child);
  return ro != nullptr && ro->visible_ ? ro : nullptr;
}
}  // namespace

int RenderObjectGroup::Init(AppContext* ctx) {
  const int own = RenderObject::Init(ctx);
  // If the group itself fails, its children are not touched and stay uninitialised.
  if (own != 0) return own;
  int result = 0;
  for (const auto& child : Children()) {
    if (RenderObject* ro = renderable(child)) {
      const int r = ro->Init(ctx);
      // A failing child does not stop its siblings: results 4, 0, 6, 0 give 6.
      if (r != 0) result = r;
    }
  }
  return result;
}

void RenderObjectGroup::OnBeforeRender(Camera* camera, const glm::vec4& viewport) {
  if (!visible_) return;
  for (const auto& child : Children()) {
    if (RenderObject* ro = visibleRenderable(child)) ro->OnBeforeRender(camera, viewport);
  }
  RenderObject::OnBeforeRender(camera, viewport);
}

int RenderObjectGroup::OnRender(Camera* camera) {
  if (!visible_) return 0;
  int result = 0;
  for (const auto& child : Children()) {
    if (RenderObject* ro = visibleRenderable(child)) {
      const int r = ro->OnRender(camera);
      if (r != 0) result = r;
    }
  }
  return result;
}

void RenderObjectGroup::OnAfterRender(Camera* camera) {
  if (!visible_) return;
  for (const auto& child : Children()) {
    if (RenderObject* ro = visibleRenderable(child)) ro->OnAfterRender(camera);
  }
  RenderObject::OnAfterRender(camera);
}

int Scene::OnRender(Camera* camera) {
  if (!visible_) return 0;
  // Has to come before the children, whose draw calls use the viewport in force.
  gfx().ApplyViewPort(renderViewport_[0], renderViewport_[1], renderViewport_[2],
                      renderViewport_[3], false);
  return RenderObjectGroup::OnRender(camera);
}

}  // namespace Oryol
