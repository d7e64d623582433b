// The base of the render models: a scene of render objects fed with the current frame records,
// drawn into a pass the scene renderer names, with the post filters that follow it. Init once
// per context, then per frame UpdateMediaTextures and RenderScene. Render thread only; no lock.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <map>
#include <memory>
#include <string>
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

using ContentMode = RenderModelType::ContentMode;

class RenderModel : public std::enable_shared_from_this<RenderModel> {
 public:
  explicit RenderModel(const RenderModelType& type);
  virtual ~RenderModel();
  RenderModel(const RenderModel&) = delete;
  RenderModel& operator=(const RenderModel&) = delete;

  // Stores the new description; models that rebuild their objects for it override this.
  virtual void UpdateModel(const RenderModelType& type) { modelType_ = type; }
  virtual bool SupportModel(const RenderModelType& type) { (void)type; return false; }
  virtual int RequiredTextureCount(VideoStream stream) const;
  // Not owned; cleared (null) by the caller after drawing. Null draws into the default pass.
  virtual void SetRenderPassItem(const RenderPassTarget* item) { renderPassItem_ = item; }
  // -1 without drawing when the current records hold fewer textures than the model needs.
  virtual int RenderScene(const glm::vec4& viewport);
  virtual CompositeRenderModel* ToCompositeRenderModel() { return nullptr; }
  virtual std::shared_ptr<Oryol::Camera> GetCamera() { return nullptr; }
  virtual void EnableInteraction(Oryol::InteractionDispatcher& dispatcher) { (void)dispatcher; }
  virtual void DisableInteraction(Oryol::InteractionDispatcher& dispatcher) { (void)dispatcher; }
  virtual void UpdateInteractionArea(Oryol::InteractionDispatcher& dispatcher,
                                     const glm::vec4& area, int zOrder) {
    (void)dispatcher, (void)area, (void)zOrder;
  }
  // The form the render loop calls.
  void UpdateInteractionArea(Oryol::InteractionDispatcher& dispatcher, float x, float y,
                             float width, float height, int zOrder) {
    UpdateInteractionArea(dispatcher, glm::vec4(x, y, width, height), zOrder);
  }
  virtual ContentMode GetDefaultContentMode() const { return RenderModelType::ASPECT_FIT; }
  // Content width / height; 0: no preference, the content takes the viewport.
  virtual float PreferredContentAspectRatio() const { return 0.0f; }
  virtual glm::quat GetRotationStateOfMainObject() const { return glm::quat(1, 0, 0, 0); }

  // Once per context: a second call with the same context does nothing.
  void Init(Oryol::AppContext* context);
  bool IsInited() const { return inited_; }

  // Keeps clones of the records; an empty list clears them and keeps the position.
  bool UpdateMediaTextures(const std::vector<std::shared_ptr<FrameTextureData>>& textures,
                           const vlm::IdxTimed& position);
  // The same with the caller's records themselves, so sub-models can share them.
  bool UpdateMediaTexturesWithoutClone(
      const std::vector<std::shared_ptr<FrameTextureData>>& textures,
      const vlm::IdxTimed& position);

  ContentMode GetResolvedContentMode() const;
  glm::vec4 ResolveContentViewport(const glm::vec4& viewport) const;
  // The size a picture of aspect ratio `a` takes when fitted whole into w x h (ASPECT_FIT).
  static glm::dvec2 AspectFitSize(double a, double w, double h);
  std::vector<std::shared_ptr<FilterObject>>& GetPostFilters() { return postFilters_; }
  const std::vector<std::shared_ptr<FrameTextureData>>& GetCurrentMediaTextures() const {
    return textures_;
  }
  // Former name of GetCurrentMediaTextures, kept for the render core's tests.
  const std::vector<std::shared_ptr<FrameTextureData>>& GetCurrentTextures() const {
    return textures_;
  }
  vlm::IdxTimed GetCurrentMediaTextureIdxTimed() const { return position_; }
  double GetCurrentMediaTextureTimeMs() const { return position_.time_ms; }
  int32_t GetCurrentMediaTextureSrcSerialId() const;
  const RenderModelType& GetRenderModelType() const { return modelType_; }
  Oryol::AppContext* GetAppContext() const { return appContext_; }
  const std::shared_ptr<Oryol::Scene>& GetScene() const { return scene_; }

  // A requested output size; the scene renderer uses it when both values are positive.
  glm::vec2 fixedContentSize_{0.0f};
  // Media time (ms) of the current frame group, written by the scene renderer after feeding.
  double mediaTimeMs_ = 0.0;

 protected:
  virtual bool OnUpdateMediaTexture(const std::vector<std::shared_ptr<FrameTextureData>>& textures,
                                    const vlm::IdxTimed& position);
  virtual void OnInit() {}
  virtual void OnBeforeRender(const glm::vec4& viewport);
  virtual void OnAfterRender() {}

  // The forms without arguments that models written before the stream and viewport arguments
  // override; the argument forms call them by default.
  virtual int RequiredTextureCount() const { return 0; }
  virtual void OnUpdateMediaTexture() {}
  virtual void OnBeforeRender() {}

  Oryol::AppContext* appContext_ = nullptr;
  std::shared_ptr<Oryol::Scene> scene_;
  RenderModelType modelType_;
  std::vector<std::shared_ptr<FrameTextureData>> textures_;
  vlm::IdxTimed position_{0.0};
  std::vector<std::shared_ptr<FilterObject>> postFilters_;
  const RenderPassTarget* renderPassItem_ = nullptr;

 private:
  bool Feed(std::vector<std::shared_ptr<FrameTextureData>> records, const vlm::IdxTimed& position);
  // Whether the current frame comes from the built-in secondary stream.
  bool IsSecondaryStreamFrame() const;

  bool inited_ = false;
  std::map<std::string, std::shared_ptr<FilterObject>> postFilterIndex_;
  int32_t textureCountLogCounter_ = -1;
};

}  // namespace zelrender
