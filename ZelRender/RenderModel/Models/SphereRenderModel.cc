/*
 * Draws 360-degree frames on a sphere and aims a perspective camera at them through a controller.
 * Incoming textures go to the main or the secondary object, depending on their stream, and the
 * other one is hidden. Both objects hang in one group, which is also handed to the logo, sticker
 * and enabled stabiliser features. Before a render the aspect, stabiliser version and frame
 * position are settled first, then the controller writes the camera. Init has to come before
 * UpdateModel and before textures, since both check for it.
 */
#include "RenderModel/Models/SphereRenderModel.h"

#include <cmath>

#include "Engine/Control/InteractionDispatcher.h"
#include "RenderModel/CameraController.h"
#include "RenderModel/SphereViewMode.h"
#include "RenderObject/Equirectangular/EquiRenderObject.h"
#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "iosource/performance_tracking.h"
#include "logging/llog.h"

namespace zelrender {

using model_slot::AddressText;
using PovMode = RenderModelType::PovMode;

// The base class is built first, so the body can read modelType_. Members follow their order in
// the header, where facing_ comes after the logo feature, so the facing for both is taken from the
// type. SupportModel is virtual, but during construction the call resolves to this class's
// version.
SphereRenderModel::SphereRenderModel(const RenderModelType& type,
                                     const std::shared_ptr<BaseCameraController>& controller,
                                     bool interactive)
    : RenderModel(type),
      camera_(std::make_shared<Oryol::PerspectiveCamera>(1.5707964f, 1.33333f, "PerspectiveCamera",
                                                         glm::vec3(0.0f, 1.0f, 0.0f))),
      cameraController_(controller),
      interactive_(interactive),
      stabilizerFeature_(std::make_unique<StabilizerFeatureImpl>(true)),
      logoFeature_(std::make_unique<LogoFeatureImpl>(SphereMesh, type.GetDefaultFacing())),
      stickerFeature_(std::make_unique<StickerFeatureImpl>(this, SphereMesh)),
      facing_(type.GetDefaultFacing()) {
  LLOG(I) << "create SphereRenderModel: " << this << ", type info: ";
  modelType_.PrintInfo();
  LCHECK(cameraController_ != nullptr);
  LCHECK(SupportModel(type));
  cameraController_->SetFacingRotation(modelType_.GetFacingRoationQuatOf(facing_));
}

SphereRenderModel::SphereRenderModel(const RenderModelType& type)
    : SphereRenderModel(type, std::make_shared<CameraController>(SphereViewMode::Fisheye(false)),
                        true) {}

// The features hold a plain pointer to the group from ApplyStateToObject, so they go before it.
SphereRenderModel::~SphereRenderModel() {
  LLOG(I) << "destroy SphereRenderModel: " << this;
  stickerFeature_.reset();
  logoFeature_.reset();
  stabilizerFeature_.reset();
  group_.reset();
  main_ = ModelObjectSlot();
  secondary_ = ModelObjectSlot();
  cameraController_.reset();
  camera_.reset();
}

bool SphereRenderModel::SupportModel(const RenderModelType& type) {
  const int code = type.GetType();
  return code >= RenderModelType::SPHERE_STITCHING &&
         code <= RenderModelType::SPHERE_FISHEYE_DEWARP;
}

// A non-main stream falls back to the main object's count when no secondary object was built;
// before OnInit the answer is 0.
int SphereRenderModel::RequiredTextureCount(VideoStream stream) const {
  if (stream != VideoStream::Main && secondary_.object) {
    return secondary_.object->RequiredTextureCount();
  }
  return main_.object ? main_.object->RequiredTextureCount() : 0;
}

TextureRenderObject* SphereRenderModel::ActiveObject() const {
  return activeStream_ == 1 ? secondary_.object.get() : main_.object.get();
}

// With PovMode::NONE this is the camera's current aspect, which OnBeforeRender may take from the
// viewport; the one other mode accepted gives 16/9.
float SphereRenderModel::PreferredContentAspectRatio() const {
  if (modelType_.GetPovMode() == PovMode::NONE) return cameraController_->GetAspect();
  LCHECK(modelType_.GetPovMode() == PovMode::ASPECT_4x3_TO_16x9);
  return 16.0f / 9.0f;
}

glm::quat SphereRenderModel::GetRotationStateOfMainObject() const {
  return model_slot::RotationStateOf(ActiveObject());
}

// A controller that isn't an InteractionArea gives null from the cast, so the call does nothing,
// as for a non-interactive model. The same test guards the two methods below, so adding and
// removing match.
void SphereRenderModel::EnableInteraction(Oryol::InteractionDispatcher& dispatcher) {
  auto* area = dynamic_cast<Oryol::InteractionArea*>(cameraController_.get());
  if (interactive_ && area) dispatcher.AddDefaultInteractionArea(area);
}

void SphereRenderModel::DisableInteraction(Oryol::InteractionDispatcher& dispatcher) {
  auto* area = dynamic_cast<Oryol::InteractionArea*>(cameraController_.get());
  if (interactive_ && area) dispatcher.RemoveInteractionArea(area);
}

void SphereRenderModel::UpdateInteractionArea(Oryol::InteractionDispatcher& dispatcher,
                                              const glm::vec4& area, int zOrder) {
  auto* interaction = dynamic_cast<Oryol::InteractionArea*>(cameraController_.get());
  if (interactive_ && interaction) dispatcher.AdjustInteractionArea(interaction, area, zOrder);
}

void SphereRenderModel::OnInit() {
  vlm::PerformanceTrackingObj tracking("SphereRenderModel::OnInit");
  group_ = std::make_shared<Oryol::RenderObjectGroup>("SphereRenderObjectGroup",
                                                      glm::vec3(0.0f, 1.0f, 0.0f));
  const bool stabilised = stabilizerFeature_->GetStabilizerFeatureState().enabled;
  main_.object = CreateObject(modelType_, stabilised, VideoStream::Main);
  if (main_.object) group_->AddChild(main_.object);
  if (modelType_.IsBuiltinSecondaryStreamSupportEnabled()) {
    secondary_.object = CreateObject(modelType_, stabilised, VideoStream::BuiltinSecondary);
    if (secondary_.object) group_->AddChild(secondary_.object);
  }
  scene_->AddChild(group_);
  ApplyStateToObject();
}

std::shared_ptr<TextureRenderObject> SphereRenderModel::CreateObject(const RenderModelType& type,
                                                                     bool stabilised,
                                                                     VideoStream stream) {
  LCHECK(SupportModel(type));
  const bool main = stream == VideoStream::Main;
  ModelObjectSlot& slot = main ? main_ : secondary_;
  std::shared_ptr<TextureRenderObject> object;
  // The kind is read from modelType_, not from the type argument, so UpdateModel must store the
  // new type before it rebuilds.
  if (modelType_.GetType() == RenderModelType::SPHERE_EQUIRECTANGULAR) {
    object = EquiRenderObject::CreateObject(type, stream);
  } else {
    object = model_slot::CreateFisheyeObject(
        type, stabilised, stream, appContext_,
        stabilizerFeature_->GetStabilizerFeatureState().stabilizer, slot);
  }
  LLOG(I) << "render model: " << AddressText(this) << " create " << (main ? "main" : "secondary")
          << " object: " << AddressText(object.get());
  return object;
}

void SphereRenderModel::RebuildObject(const RenderModelType& type, bool stabilised) {
  vlm::PerformanceTrackingObj tracking("RebuildObject for type: " + type.ToString());
  model_slot::ReplaceObjects(
      *group_, main_, secondary_, modelType_.IsBuiltinSecondaryStreamSupportEnabled(),
      [&](VideoStream stream) { return CreateObject(type, stabilised, stream); });
}

void SphereRenderModel::UpdateModel(const RenderModelType& type) {
  LCHECK(IsInited());
  LCHECK(SupportModel(type)) << type.ToString();
  LCHECK(type.GetImageLayout() == modelType_.GetImageLayout())
      << " ImageLayout cannot be updated via UpdateModel()! Create new RenderModel instead.";
  LLOG(I) << "update model " << AddressText(this) << ", info:\n " << type.InfoText();
  // DropUnreusable compares the old type with the new one, so it runs while modelType_ still holds
  // the old. The assignment must then precede RebuildObject, which reads modelType_ for the
  // secondary stream and the object kind.
  model_slot::DropUnreusable(modelType_, type, main_, secondary_);
  modelType_ = type;
  RebuildObject(type, stabilizerFeature_->GetStabilizerFeatureState().enabled);
  ApplyStateToObject();
}

void SphereRenderModel::ApplyStateToObject() {
  if (stabilizerFeature_->GetStabilizerFeatureState().enabled) {
    stabilizerFeature_->SetStabObject(group_.get());
  }
  logoFeature_->SetSphereObject(group_.get());
  stickerFeature_->SetSphereObject(group_.get());
  // Newly built objects have no picture yet, so copies of the current textures go through the
  // normal update path again. The list is empty if no frame has come, and then nothing is sent.
  const auto copies = model_slot::CopiesWithoutSideData(GetCurrentMediaTextures());
  if (!copies.empty()) OnUpdateMediaTexture(copies, GetCurrentMediaTextureIdxTimed());
}

// Only the first record is used: it picks the stream and is uploaded. A secondary record counts as
// such only if a secondary object exists; otherwise the main one takes it. The result is false for
// an empty list or a missing object, else what the active object reports.
bool SphereRenderModel::OnUpdateMediaTexture(
    const std::vector<std::shared_ptr<FrameTextureData>>& textures, const vlm::IdxTimed& position) {
  newFrame_ = true;
  started_ = true;
  LCHECK(IsInited());
  if (textures.empty()) return false;
  activeStream_ = secondary_.object && model_slot::IsSecondaryStreamRecord(textures[0]) ? 1 : 0;
  // ActiveObject reads activeStream_, so the stream must be chosen first.
  TextureRenderObject* active = ActiveObject();
  TextureRenderObject* other = activeStream_ == 1 ? main_.object.get() : secondary_.object.get();
  const bool updated = active && active->UpdateMediaTextures(textures[0], position);
  if (active) active->visible_ = true;
  if (other) other->visible_ = false;
  logoFeature_->SetLogoTransform(
      stabilizerFeature_->GetStabRotateMatrix(GetCurrentMediaTextureIdxTimed()));
  return updated;
}

void SphereRenderModel::OnBeforeRender(const glm::vec4& viewport) {
  const std::pair<int, int> size(static_cast<int>(viewport.z), static_cast<int>(viewport.w));
  if (main_.object) main_.object->SetOutputSize(size);
  if (secondary_.object) secondary_.object->SetOutputSize(size);

  // Only full view lets the viewport set the aspect: 1920 x 1080 gives about 1.778. A difference
  // up to 1e-6 counts as rounding, so an unchanged viewport doesn't touch the controller.
  if (GetResolvedContentMode() == RenderModelType::SPHERE_FULL_VIEW) {
    const float a = viewport.z / viewport.w;
    if (std::fabs(a - cameraController_->GetAspect()) > 1e-6f) cameraController_->SetAspect(a);
  }

  const StabilizerFeatureState& state = stabilizerFeature_->GetStabilizerFeatureState();
  const vlm::IdxTimed t = GetCurrentMediaTextureIdxTimed();
  bool step = newFrame_;
  if (state.stabilizer) {
    int64_t current = stabilizerVersion_;
    const bool changed = state.stabilizer->CheckVersion(stabilizerVersion_, &current);
    stabilizerVersion_ = current;
    if (changed) {
      // A new stabiliser version can turn the logo while the same frame is still shown, so this
      // doesn't wait for the next texture.
      logoFeature_->SetLogoTransform(stabilizerFeature_->GetStabRotateMatrix(t));
      step = true;
    }
  }
  // The controller advances on a new frame or version, not on each draw, so redrawing a paused
  // picture doesn't step it.
  if (step && state.enabled && state.stabilizer &&
      state.stabilizer->AsSequenceStabilizer() != nullptr) {
    cameraController_->UpdateFrame(t);
  }
  newFrame_ = false;
  // Comes after the aspect and frame changes, so that the draw below uses them.
  cameraController_->ApplyToCamera(*camera_);
  RenderModel::OnBeforeRender(viewport);
}

void SphereRenderModel::SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  // The first caller's thread is remembered; a call from another one is logged and still takes
  // effect.
  if (!stabilizerThreadRecorded_) {
    stabilizerThread_ = std::this_thread::get_id();
    stabilizerThreadRecorded_ = true;
  } else if (stabilizerThread_ != std::this_thread::get_id()) {
    LLOG(W) << "set stabilizer in multi thread";
  }
  if (started_ && stabilizer != stabilizerFeature_->GetStabilizerFeatureState().stabilizer) {
    LLOG(I) << "tip:usually,shouldn't set stabilizer after render model started,only if you "
               "generate video based on pictures";
  }
  LLOG(I) << "model: " << AddressText(this)
          << ", set stabilizer: " << AddressText(stabilizer.get());
  stabilizerFeature_->SetStablizer(stabilizer);
  // Stitchers that already exist need the change as well, since CreateObject passes the stabiliser
  // on only when it builds an object.
  model_slot::SetStitcherStabilizer(main_, stabilizer);
  model_slot::SetStitcherStabilizer(secondary_, stabilizer);
  if (stabilizer) {
    if (SequenceStabilizer* sequence = stabilizer->AsSequenceStabilizer()) {
      cameraController_->SetGyroFilter(sequence->GetGyroFilter());
    }
  }
}

bool SphereRenderModel::ViewPointToSpherePos(const glm::vec2& point, glm::vec3& direction) {
  return cameraController_->ScreenToSpherePoint(point, direction);
}

bool SphereRenderModel::SpherePosToViewPoint(const glm::vec3& direction, glm::vec2& point) {
  return cameraController_->SphereToScreenPoint(direction, point);
}

void SphereRenderModel::UpdateDefaultFacing(VelmoraCamera::Facing facing) {
  facing_ = facing;
  cameraController_->SetFacingRotation(modelType_.GetFacingRoationQuatOf(facing));
}

const StabilizerFeatureState& SphereRenderModel::GetStabilizerFeatureState() const {
  return stabilizerFeature_->GetStabilizerFeatureState();
}
// The logo and sticker overrides have no bodies above: the shared include supplies them, with this
// class's name put in through the macro.
#define ZR_FEATURE_MODEL SphereRenderModel
#include "RenderModel/Models/FeatureForwards.inc"
#undef ZR_FEATURE_MODEL

}  // namespace zelrender
