// zelrender::PlaneStitchingRenderModel: 360-degree content shown as one flat equirectangular
// (or Mercator) picture that a drag turns by rotating the sphere behind it (types 11 to 15).
// Stitched frames go to an equirectangular plane object, dual-fisheye frames to a fisheye object
// with its stitcher and fusion. It carries the logo, sticker and stabiliser features and maps
// view points to sphere directions for them. Render thread, except SetSphereRotation and
// GetSphereRotation, which any thread may call: another thread's rotation is applied by the
// render thread (the thread of OnInit) at its next OnBeforeRender.
#pragma once

#include <glm/mat4x4.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "Engine/Base/Camera.h"
#include "RenderModel/LogoFeature.h"
#include "RenderModel/Models/FacingControlFeature.h"
#include "RenderModel/Models/ModelObjectSlot.h"
#include "RenderModel/RenderModel.h"
#include "RenderModel/SphereRotateController.h"
#include "RenderModel/StabilizerFeature.h"
#include "RenderModel/StickerFeature.h"

namespace zelrender {

class PlaneStitchingRenderModel : public RenderModel,
                                  public LogoFeature,
                                  public StabilizerFeature,
                                  public StickerFeature,
                                  public SphereSceneFeature,
                                  public FacingControlFeature,
                                  public SphereRotationModel {
 public:
  // An unsupported type is a failed check.
  explicit PlaneStitchingRenderModel(const RenderModelType& type);
  ~PlaneStitchingRenderModel() override;

  // After Init, with the same image layout (failed checks otherwise): rebuilds the objects,
  // keeping the stitchers and fusions the new type still allows.
  void UpdateModel(const RenderModelType& type) override;
  bool SupportModel(const RenderModelType& type) override;
  int RequiredTextureCount(VideoStream stream) const override;
  std::shared_ptr<Oryol::Camera> GetCamera() override { return camera_; }
  void EnableInteraction(Oryol::InteractionDispatcher& dispatcher) override;
  void DisableInteraction(Oryol::InteractionDispatcher& dispatcher) override;
  void UpdateInteractionArea(Oryol::InteractionDispatcher& dispatcher, const glm::vec4& area,
                             int zOrder) override;
  using RenderModel::UpdateInteractionArea;
  float PreferredContentAspectRatio() const override;
  glm::quat GetRotationStateOfMainObject() const override;

  void ActivateInteraction() { rotateController_->Activate(); }
  SphereRotateController* GetRotateController() { return rotateController_.get(); }
  // U, the user's rotation; the objects get U x F (F: the default facing's rotation).
  void SetSphereRotation(const glm::mat4& rotation) override;
  glm::mat4 GetSphereRotation() override;

  void SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) override;
  const StabilizerFeatureState& GetStabilizerFeatureState() const override;
  void EnableLogoFeature(bool enable) override;
  void SetLogoSize(float size) override;
  void SetLogoPosition(const glm::vec3& position) override;
  void UpdateLogoImage(const std::shared_ptr<ImageAsset>& image) override;
  const LogoFeatureState& GetLogoFeatureState() const override;
  int AddSticker(const StickerSetup& setup) override;
  void UpdateSticker(const StickerSetup& setup) override;
  void RemoveSticker(int id) override;
  bool HitTest(const glm::vec2& point, StickerSetup& out) override;
  bool MapStickerToViewFrame(const StickerSetup& setup, glm::vec4& rect) override;
  const StickerFeatureState& GetStickerFeatureState() const override;
  // Need OnInit (failed check before): (u, v) across and down the unrolled picture.
  bool ViewPointToSpherePos(const glm::vec2& point, glm::vec3& direction) override;
  bool SpherePosToViewPoint(const glm::vec3& direction, glm::vec2& point) override;
  void UpdateDefaultFacing(VelmoraCamera::Facing facing) override;
  VelmoraCamera::Facing GetCurrentDefaultFacing() override { return facing_; }

  // U x F x D x S: user, facing, stabiliser directional and rotation at the current frame.
  glm::mat4 GetLogoTransform();

  // For the tests and diagnostics.
  const ModelObjectSlot& MainSlot() const { return main_; }
  const ModelObjectSlot& SecondarySlot() const { return secondary_; }
  bool IsSecondaryActive() const { return activeIsSecondary_; }
  const std::shared_ptr<Oryol::OrthographicCamera>& GetOrthographicCamera() const {
    return camera_;
  }
  const std::shared_ptr<Oryol::RenderObjectGroup>& GetGroup() const { return group_; }
  LogoFeatureImpl& GetLogoFeature() { return *logoFeature_; }

 protected:
  bool OnUpdateMediaTexture(const std::vector<std::shared_ptr<FrameTextureData>>& textures,
                            const vlm::IdxTimed& position) override;
  void OnInit() override;
  void OnBeforeRender(const glm::vec4& viewport) override;

 private:
  std::shared_ptr<TextureRenderObject> CreateObject(const RenderModelType& type, bool stabilised,
                                                    VideoStream stream);
  void RebuildObject(const RenderModelType& type, bool stabilised);
  void ApplyStateToObject();
  void SetObjectsRotation();
  // U x F to the objects, the logo transform to the logo.
  void ApplyRotation();
  TextureRenderObject* ActiveObject() const;

  std::shared_ptr<Oryol::OrthographicCamera> camera_;
  bool activeIsSecondary_ = false;
  ModelObjectSlot main_;
  ModelObjectSlot secondary_;
  std::shared_ptr<Oryol::RenderObjectGroup> group_;
  VelmoraCamera::Facing facing_;
  std::unique_ptr<StabilizerFeatureImpl> stabilizerFeature_;
  std::unique_ptr<LogoFeatureImpl> logoFeature_;
  std::unique_ptr<StickerFeatureImpl> stickerFeature_;
  std::unique_ptr<SphereRotateController> rotateController_;
  bool started_ = false;
  int64_t stabilizerVersion_ = -1;

  // U is written by other threads while the render thread reads it; the render thread is the
  // one that ran OnInit.
  mutable std::mutex rotationMutex_;
  glm::mat4 sphereRotation_{1.0f};
  bool rotationPending_ = false;
  std::thread::id renderThread_;
  bool renderThreadKnown_ = false;
};

}  // namespace zelrender
