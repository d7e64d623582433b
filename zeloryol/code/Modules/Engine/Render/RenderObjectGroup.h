// A render object whose steps recurse into its render-object children, in child order,
// skipping invisible ones; and the scene, the root group of a render model, which applies its
// viewport before its children draw.
#pragma once

#include "Engine/Render/RenderObject.h"

namespace Oryol {

class RenderObjectGroup : public RenderObject {
 public:
  RenderObjectGroup(const std::string& name, const glm::vec3& upAxis)
      : RenderObject(name, upAxis) {}

  // Itself first; then every render-object child, visible or not. The last non-zero child
  // result, or 0.
  int Init(AppContext* ctx) override;
  void OnBeforeRender(Camera* camera, const glm::vec4& viewport) override;
  void OnAfterRender(Camera* camera) override;
  // The last non-zero result of the visible children, or 0.
  int OnRender(Camera* camera) override;

 protected:
  int InitRenderResource() override { return 0; }
};

class Scene : public RenderObjectGroup {
 public:
  Scene(const std::string& name, const glm::vec3& upAxis) : RenderObjectGroup(name, upAxis) {}

  int OnRender(Camera* camera) override;
  bool IsScene() override { return true; }

  // (x, y, width, height), bottom-left origin; written by the render model before each frame.
  int renderViewport_[4] = {0, 0, 0, 0};
};

}  // namespace Oryol
