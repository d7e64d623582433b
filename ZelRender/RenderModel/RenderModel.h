// The base of the render models: a scene of render objects fed with the current frame records,
// drawn into a pass the scene renderer names, with the post filters that follow it. Render
// thread only.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <vector>

#include "Engine/Render/RenderObjectGroup.h"
#include "Gfx/GfxState.h"
#include "MediaTexture/FrameTextureData.h"
#include "RenderModel/RenderModelType.h"
#include "Resource/Id.h"
#include "av_toolbox/MediaPosition.h"

namespace Oryol {
class AppContext;
class Camera;
class InteractionDispatcher;
}  // namespace Oryol

namespace zelrender {

class CompositeRenderModel;
class FilterObject;

// Where RenderScene draws: a pass (invalid: the default framebuffer) and how it begins.
struct RenderPassTarget {
  Oryol::Id passId;
  Oryol::PassAction action;
};

enum class ContentMode : int { FILL = 0, ASPECT_FIT = 1, ASPECT_FILL = 2 };

class RenderModel {
 public:
  explicit RenderModel(const RenderModelType& type);
  virtual ~RenderModel();
  RenderModel(const RenderModel&) = delete;
  RenderModel& operator=(const RenderModel&) = delete;

  // Once per context.
  void Init(Oryol::AppContext* context);
  virtual void EnableInteraction(Oryol::InteractionDispatcher& dispatcher) { (void)dispatcher; }
  virtual void DisableInteraction(Oryol::InteractionDispatcher& dispatcher) { (void)dispatcher; }
  virtual void UpdateInteractionArea(Oryol::InteractionDispatcher& dispatcher, float x, float y,
                                     float width, float height, int index) {
    (void)dispatcher, (void)x, (void)y, (void)width, (void)height, (void)index;
  }

  void UpdateMediaTextures(const std::vector<std::shared_ptr<FrameTextureData>>& textures,
                           const vlm::IdxTimed& position);
  // -1 without drawing when the current records hold fewer textures than the model needs.
  virtual int RenderScene(const glm::vec4& viewport);
  // Not owned; cleared (null) by the caller after drawing.
  virtual void SetRenderPassItem(const RenderPassTarget* item) { renderPassItem_ = item; }
  virtual CompositeRenderModel* ToCompositeRenderModel() { return nullptr; }

  glm::vec4 ResolveContentViewport(const glm::vec4& viewport) const;
  std::vector<std::shared_ptr<FilterObject>>& GetPostFilters() { return postFilters_; }
  double GetCurrentMediaTextureTimeMs() const { return position_.time_ms; }
  int GetCurrentMediaTextureSrcSerialId() const;
  const RenderModelType& GetRenderModelType() const { return type_; }
  const std::vector<std::shared_ptr<FrameTextureData>>& GetCurrentTextures() const {
    return textures_;
  }
  Oryol::AppContext* GetAppContext() const { return appContext_; }
  const std::shared_ptr<Oryol::Scene>& GetScene() const { return scene_; }

  ContentMode contentMode_ = ContentMode::FILL;
  float preferredAspectRatio_ = 0.0f;  // width / height; 0: the viewport's
  double mediaTimeMs_ = 0.0;
  glm::vec2 fixedContentSize_{0.0f};

 protected:
  virtual void OnInit() {}
  virtual void OnUpdateMediaTexture() {}
  virtual int RequiredTextureCount() const { return 0; }
  virtual void OnBeforeRender() {}
  virtual void OnAfterRender() {}
  virtual Oryol::Camera* GetCamera() { return nullptr; }

  Oryol::AppContext* appContext_ = nullptr;
  std::shared_ptr<Oryol::Scene> scene_;
  std::vector<std::shared_ptr<FrameTextureData>> textures_;
  vlm::IdxTimed position_{0.0};
  std::vector<std::shared_ptr<FilterObject>> postFilters_;
  const RenderPassTarget* renderPassItem_ = nullptr;

 private:
  RenderModelType type_;
  int textureMismatches_ = 0;
};

}  // namespace zelrender
