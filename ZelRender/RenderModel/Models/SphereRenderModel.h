// zelrender::SphereRenderModel: 360-degree content seen from inside a sphere through a
// perspective camera that a BaseCameraController drives (types 2 to 4). Stitched panoramas go
// to an equirectangular sphere object, fisheye frames to a fisheye object with its stitcher and
// fusion. It carries the logo, sticker and stabiliser features and maps view points to sphere
// directions through the controller. Render thread; the controller's own lock covers camera
// changes from other threads.
#pragma once

#include <memory>
#include <thread>

#include "Engine/Base/Camera.h"
#include "RenderModel/BaseCameraController.h"
#include "RenderModel/LogoFeature.h"
#include "RenderModel/Models/FacingControlFeature.h"
#include "RenderModel/Models/ModelObjectSlot.h"
#include "RenderModel/RenderModel.h"
#include "RenderModel/StabilizerFeature.h"
#include "RenderModel/StickerFeature.h"

namespace zelrender {

class SphereRenderModel : public RenderModel,
                          public LogoFeature,
                          public StabilizerFeature,
                          public StickerFeature,
                          public SphereSceneFeature,
                          public FacingControlFeature {
 public:
  // An empty controller or an unsupported type is a failed check.
  SphereRenderModel(const RenderModelType& type,
                    const std::shared_ptr<BaseCameraController>& controller,
                    bool interactive = false);
  // Interactive, with a camera controller in the fisheye view mode.
  explicit SphereRenderModel(const RenderModelType& type);
  ~SphereRenderModel() override;

  // After Init, with the same image layout (failed checks otherwise).
  void UpdateModel(const RenderModelType& type) override;
  bool SupportModel(const RenderModelType& type) override;
  int RequiredTextureCount(VideoStream stream) const override;
  std::shared_ptr<Oryol::Camera> GetCamera() override { return camera_; }
  void EnableInteraction(Oryol::InteractionDispatcher& dispatcher) override;
  void DisableInteraction(Oryol::InteractionDispatcher& dispatcher) override;
  void UpdateInteractionArea(Oryol::InteractionDispatcher& dispatcher, const glm::vec4& area,
                             int zOrder) override;
  using RenderModel::UpdateInteractionArea;
  ContentMode GetDefaultContentMode() const override { return RenderModelType::SPHERE_FULL_VIEW; }
  float PreferredContentAspectRatio() const override;
  glm::quat GetRotationStateOfMainObject() const override;

  const std::shared_ptr<BaseCameraController>& GetCameraController() const {
    return cameraController_;
  }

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
  bool ViewPointToSpherePos(const glm::vec2& point, glm::vec3& direction) override;
  bool SpherePosToViewPoint(const glm::vec3& direction, glm::vec2& point) override;
  void UpdateDefaultFacing(VelmoraCamera::Facing facing) override;
  VelmoraCamera::Facing GetCurrentDefaultFacing() override { return facing_; }
  bool HitTest(const glm::vec2& point, StickerSetup& out) override;
  bool MapStickerToViewFrame(const StickerSetup& setup, glm::vec4& rect) override;
  const StickerFeatureState& GetStickerFeatureState() const override;

  // For the tests and diagnostics.
  const ModelObjectSlot& MainSlot() const { return main_; }
  const ModelObjectSlot& SecondarySlot() const { return secondary_; }
  int32_t GetActiveStream() const { return activeStream_; }
  const std::shared_ptr<Oryol::PerspectiveCamera>& GetPerspectiveCamera() const { return camera_; }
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
  TextureRenderObject* ActiveObject() const;

  std::shared_ptr<Oryol::PerspectiveCamera> camera_;
  std::shared_ptr<BaseCameraController> cameraController_;
  bool interactive_;
  int32_t activeStream_ = 0;
  ModelObjectSlot main_;
  ModelObjectSlot secondary_;
  std::shared_ptr<Oryol::RenderObjectGroup> group_;
  std::unique_ptr<StabilizerFeatureImpl> stabilizerFeature_;
  std::unique_ptr<LogoFeatureImpl> logoFeature_;
  std::unique_ptr<StickerFeatureImpl> stickerFeature_;
  VelmoraCamera::Facing facing_;
  bool newFrame_ = false;
  bool started_ = false;
  int64_t stabilizerVersion_ = -1;
  std::thread::id stabilizerThread_;
  bool stabilizerThreadRecorded_ = false;
};

}  // namespace zelrender
