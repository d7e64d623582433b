// A scene node that owns GPU resources under one resource label and takes part in the three
// render steps of a frame (before, during and after the pass). Render thread of its context.
#pragma once

#include <string>

#include <glm/vec4.hpp>

#include "Engine/Base/Camera.h"
#include "Engine/Base/Object3D.h"
#include "Gfx/Gfx.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {

class AppContext;

class RenderObject : public Object3D {
 public:
  RenderObject(const std::string& name, const glm::vec3& upAxis) : Object3D(name, upAxis) {}
  // Destroys the resources of its label while the context's Gfx lives; after that (on any
  // thread, the context itself perhaps gone) it touches nothing of the engine.
  ~RenderObject() override;

  // Initialises itself below an initialised render object ancestor.
  void OnObjectAdded() override;
  bool IsCamera() override;
  bool IsRenderObject() override;

  // Once per context: runs InitRenderResource under a new resource label; a repeated call
  // with the same context returns the first result.
  virtual int Init(AppContext* ctx);
  virtual void OnBeforeRender(Camera* camera, const glm::vec4& viewport);
  virtual void OnAfterRender(Camera* camera);
  virtual int OnRender(Camera* camera) = 0;
  virtual bool IsScene() { return false; }

  // The nearest ancestor that is a scene, or null.
  RenderObject* GetScene();
  bool IsInited() const { return inited_; }
  AppContext* GetAppContext() const { return appContext_; }
  ResourceLabel GetResourceLabel() const { return resourceLabel_; }
  const glm::vec4& GetViewport() const { return viewport_; }

  // Render steps of this object (and of a group's children) run only while set.
  bool visible_ = true;

 protected:
  virtual int InitRenderResource() = 0;
  Gfx& gfx();
  // Destroys what the label holds while the context's Gfx lives (a discarded one has freed
  // it), and sets it back to none.
  void FreeLabel(ResourceLabel* label);

  AppContext* appContext_ = nullptr;
  glm::vec4 viewport_{0.0f};  // kept from before-render to after-render while visible
  bool inited_ = false;
  int initResult_ = 0;
  ResourceLabel resourceLabel_;
  bool destructed_ = false;

 private:
  GfxWeakRef gfxRef_;
};

}  // namespace Oryol
