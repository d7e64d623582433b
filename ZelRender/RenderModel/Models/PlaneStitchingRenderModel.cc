/*
 * Draws 360-degree footage unrolled on a plane, using one render object for the main stream and,
 * if the type asks for it, one for the built-in secondary stream. Each frame goes to one of the
 * two and hides the other. Sphere rotation, facing and stabilisation combine into the matrix that
 * keeps the logo on the content, recomputed when any of them or the frame changes. UpdateModel
 * rebuilds the objects and ApplyStateToObject then restores rotation, features and the current
 * frame. The sphere rotation is guarded by a mutex and may be set from another thread, while the
 * rest belongs to the render thread.
 */
#include "RenderModel/Models/PlaneStitchingRenderModel.h"

#include <cmath>
#include <sstream>

#include "Engine/Control/InteractionDispatcher.h"
#include "RenderObject/Equirectangular/EquiRenderObject.h"
#include "Stabilization/Stabilizer/Stabilizer.h"
#include "av_toolbox/MediaSample.h"
#include "iosource/performance_tracking.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

bool IsDefaultBox(const Oryol::OrthographicCamera& c) {
  return c.GetBottom() == -1.0f && c.GetTop() == 1.0f && c.GetLeft() == -1.0f &&
         c.GetRight() == 1.0f;
}

}  // namespace

PlaneStitchingRenderModel::PlaneStitchingRenderModel(const RenderModelType& type)
    : RenderModel(type),
      camera_(std::make_shared<Oryol::OrthographicCamera>()),
      facing_(type.GetDefaultFacing()),
      stabilizerFeature_(std::make_unique<StabilizerFeatureImpl>(true)),
      logoFeature_(std::make_unique<LogoFeatureImpl>(PlaneMesh, facing_)),
      stickerFeature_(std::make_unique<StickerFeatureImpl>(this, PlaneMesh)),
      rotateController_(std::make_unique<SphereRotateController>(this)) {
  LLOG(I) << "create plane stitch render model " << this << ", type info: ";
  modelType_.PrintInfo();
  LCHECK(SupportModel(type));
  // The controller starts inactive, so registering it in EnableInteraction does not by itself
  // activate it.
  rotateController_->DeActivate();
  camera_->SetPosition(glm::vec3(0.0f, 0.0f, 100.0f));
}

PlaneStitchingRenderModel::~PlaneStitchingRenderModel() {
  LLOG(I) << "destroy plane stitch render model";
  // The controller and the sticker feature were given this model's pointer and the features the
  // group's raw pointer, so they are destroyed before the group and the slots.
  rotateController_.reset();
  stickerFeature_.reset();
  logoFeature_.reset();
  stabilizerFeature_.reset();
  group_.reset();
  main_ = ModelObjectSlot();
  secondary_ = ModelObjectSlot();
  camera_.reset();
}

bool PlaneStitchingRenderModel::SupportModel(const RenderModelType& type) {
  const int code = type.GetType();
  // This is a range test, so it depends on the order of the enumerators: a type code placed
  // between these two would be accepted too.
  return code >= RenderModelType::PLANE_STITCHING && code <= RenderModelType::PLANE_MERCATOR;
}

int PlaneStitchingRenderModel::RequiredTextureCount(VideoStream stream) const {
  // Without a secondary object the main object's count answers for both streams, and before OnInit
  // the result is zero.
  if (stream != VideoStream::Main && secondary_.object) {
    return secondary_.object->RequiredTextureCount();
  }
  return main_.object ? main_.object->RequiredTextureCount() : 0;
}

// Null before OnInit, or when the factory could make no object for the type; callers have to
// check.
TextureRenderObject* PlaneStitchingRenderModel::ActiveObject() const {
  return activeIsSecondary_ ? secondary_.object.get() : main_.object.get();
}

void PlaneStitchingRenderModel::OnInit() {
  vlm::PerformanceTrackingObj tracking("Init");
  {
    // SetSphereRotation compares against this id from other threads, so it is written under the
    // same lock. Until it is known, each rotation is only stored and marked pending.
    std::lock_guard<std::mutex> lock(rotationMutex_);
    renderThread_ = std::this_thread::get_id();
    renderThreadKnown_ = true;
  }
  group_ = std::make_shared<Oryol::RenderObjectGroup>("PlaneStitchObjectGroup",
                                                      glm::vec3(0.0f, 1.0f, 0.0f));
  const bool stabilised = stabilizerFeature_->GetStabilizerFeatureState().enabled;
  main_.object = CreateObject(modelType_, stabilised, VideoStream::Main);
  if (main_.object) group_->AddChild(main_.object);
  if (modelType_.IsBuiltinSecondaryStreamSupportEnabled()) {
    secondary_.object = CreateObject(modelType_, stabilised, VideoStream::BuiltinSecondary);
    if (secondary_.object) group_->AddChild(secondary_.object);
  }
  scene_->AddChild(group_);
  // Comes last because it hands the group and its objects to the features; a rotation set before
  // OnInit reaches the objects here.
  ApplyStateToObject();
}

std::shared_ptr<TextureRenderObject> PlaneStitchingRenderModel::CreateObject(
    const RenderModelType& type, bool stabilised, VideoStream stream) {
  const bool main = stream == VideoStream::Main;
  ModelObjectSlot& slot = main ? main_ : secondary_;
  std::shared_ptr<TextureRenderObject> object;
  // The object family is chosen from modelType_, not from the argument. The two agree because
  // UpdateModel stores the new type before it rebuilds.
  const int code = modelType_.GetType();
  if (code == RenderModelType::PLANE_EQUIRECTANGULAR || code == RenderModelType::PLANE_MERCATOR) {
    object = EquiRenderObject::CreateObject(type, stream);
  } else {
    object = model_slot::CreateFisheyeObject(
        type, stabilised, stream, appContext_,
        stabilizerFeature_->GetStabilizerFeatureState().stabilizer, slot);
  }
  LLOG(I) << "render model: " << model_slot::AddressText(this) << " create "
          << (main ? "main" : "secondary") << " object: " << model_slot::AddressText(object.get());
  return object;
}

void PlaneStitchingRenderModel::RebuildObject(const RenderModelType& type, bool stabilised) {
  vlm::PerformanceTrackingObj tracking("RebuildObject");
  model_slot::ReplaceObjects(
      *group_, main_, secondary_, modelType_.IsBuiltinSecondaryStreamSupportEnabled(),
      [&](VideoStream stream) { return CreateObject(type, stabilised, stream); });
}

// Needs OnInit to have run, since the rebuild uses the group. The image layout has to stay the
// same; a different one fails the check.
void PlaneStitchingRenderModel::UpdateModel(const RenderModelType& type) {
  LCHECK(IsInited());
  LCHECK(SupportModel(type));
  LCHECK(type.GetImageLayout() == modelType_.GetImageLayout())
      << " ImageLayout cannot be updated via UpdateModel()! Create new RenderModel instead.";
  LLOG(I) << "update model " << model_slot::AddressText(this) << ", info:\n " << type.InfoText();
  // Compares the old type with the new one, so it has to run before modelType_ is overwritten.
  // Afterwards the rebuild reuses whatever helpers are left in the slots.
  model_slot::DropUnreusable(modelType_, type, main_, secondary_);
  modelType_ = type;
  RebuildObject(type, stabilizerFeature_->GetStabilizerFeatureState().enabled);
  ApplyStateToObject();
}

void PlaneStitchingRenderModel::SetObjectsRotation() {
  // With column vectors the right-hand factor acts first: the content is turned to its facing,
  // then by the sphere rotation. Both slots get the matrix, so switching streams does not make the
  // picture jump.
  const glm::mat4 uf = GetSphereRotation() * modelType_.GetFacingRoationOf(facing_);
  model_slot::SetSphereRotation(main_, uf);
  model_slot::SetSphereRotation(secondary_, uf);
}

void PlaneStitchingRenderModel::ApplyRotation() {
  SetObjectsRotation();
  logoFeature_->SetLogoTransform(GetLogoTransform());
}

void PlaneStitchingRenderModel::ApplyStateToObject() {
  SetObjectsRotation();
  if (stabilizerFeature_->GetStabilizerFeatureState().enabled) {
    stabilizerFeature_->SetStabObject(group_.get());
  }
  // Both features are handed the group again after each rebuild, even though the pointer is the
  // same, and the logo is built anew by this call.
  logoFeature_->SetSphereObject(group_.get());
  stickerFeature_->SetSphereObject(group_.get());

  // New objects have no textures, so the current frame is fed to them again instead of waiting for
  // the next one, which may not come while paused. Before the first frame the list is empty and
  // the call is skipped, as OnUpdateMediaTexture reads element 0.
  const auto copies = model_slot::CopiesWithoutSideData(GetCurrentMediaTextures());
  if (!copies.empty()) OnUpdateMediaTexture(copies, GetCurrentMediaTextureIdxTimed());
}

bool PlaneStitchingRenderModel::OnUpdateMediaTexture(
    const std::vector<std::shared_ptr<FrameTextureData>>& textures, const vlm::IdxTimed& position) {
  started_ = true;
  // If the secondary object is absent, a secondary record is drawn by the main object.
  activeIsSecondary_ = secondary_.object && model_slot::IsSecondaryStreamRecord(textures[0]);
  TextureRenderObject* active = ActiveObject();
  TextureRenderObject* other = activeIsSecondary_ ? main_.object.get() : secondary_.object.get();
  if (active) {
    active->UpdateMediaTextures(textures[0], position);
    active->visible_ = true;
  }
  if (other) other->visible_ = false;
  // Stabilisation depends on the frame's time, so the logo needs a new matrix for each frame.
  logoFeature_->SetLogoTransform(GetLogoTransform());
  return true;
}

void PlaneStitchingRenderModel::OnBeforeRender(const glm::vec4& viewport) {
  const std::pair<int, int> size(static_cast<int>(viewport.z), static_cast<int>(viewport.w));
  if (main_.object) main_.object->SetOutputSize(size);
  if (secondary_.object) secondary_.object->SetOutputSize(size);

  bool pending = false;
  {
    // The flag is taken and cleared under the lock, but ApplyRotation runs after it is released
    // because GetSphereRotation locks the same non-recursive mutex. A rotation stored in between
    // sets the flag again and is applied once more at the next frame.
    std::lock_guard<std::mutex> lock(rotationMutex_);
    pending = rotationPending_;
    rotationPending_ = false;
  }
  if (pending) ApplyRotation();

  const std::shared_ptr<Stabilizer>& stabilizer =
      stabilizerFeature_->GetStabilizerFeatureState().stabilizer;
  if (stabilizer) {
    int64_t current = stabilizerVersion_;
    // The stabiliser can give another matrix for the same frame once its data changes, so a new
    // version refreshes the logo even if no new texture arrived.
    const bool changed = stabilizer->CheckVersion(stabilizerVersion_, &current);
    stabilizerVersion_ = current;
    if (changed) logoFeature_->SetLogoTransform(GetLogoTransform());
  }
  RenderModel::OnBeforeRender(viewport);
}

// On the render thread the rotation takes effect at once. From another thread it is stored for the
// next OnBeforeRender, and of several calls made before that frame only the last is seen.
void PlaneStitchingRenderModel::SetSphereRotation(const glm::mat4& rotation) {
  {
    std::lock_guard<std::mutex> lock(rotationMutex_);
    sphereRotation_ = rotation;
    // The objects and the logo belong to the render thread: it applies U at its next frame.
    if (!renderThreadKnown_ || std::this_thread::get_id() != renderThread_) {
      rotationPending_ = true;
      return;
    }
  }
  // Reached only after the lock's scope has ended; calling it inside would deadlock in
  // GetSphereRotation.
  ApplyRotation();
}

glm::mat4 PlaneStitchingRenderModel::GetSphereRotation() {
  std::lock_guard<std::mutex> lock(rotationMutex_);
  return sphereRotation_;
}

glm::mat4 PlaneStitchingRenderModel::GetLogoTransform() {
  const vlm::IdxTimed t = GetCurrentMediaTextureIdxTimed();
  // Read from the right: the stabiliser's rotation acts first, then its directional matrix, the
  // facing and finally the sphere rotation.
  return GetSphereRotation() * modelType_.GetFacingRoationOf(facing_) *
         stabilizerFeature_->GetStabDirectionalMat(t) * stabilizerFeature_->GetStabRotateMatrix(t);
}

void PlaneStitchingRenderModel::UpdateDefaultFacing(VelmoraCamera::Facing facing) {
  facing_ = facing;
  // Also works before OnInit: empty slots are skipped, and the logo feature keeps the matrix until
  // its object is built.
  ApplyRotation();
}

void PlaneStitchingRenderModel::EnableInteraction(Oryol::InteractionDispatcher& dispatcher) {
  dispatcher.AddDefaultInteractionArea(rotateController_.get());
}

void PlaneStitchingRenderModel::DisableInteraction(Oryol::InteractionDispatcher& dispatcher) {
  dispatcher.RemoveInteractionArea(rotateController_.get());
}

void PlaneStitchingRenderModel::UpdateInteractionArea(Oryol::InteractionDispatcher& dispatcher,
                                                      const glm::vec4& area, int zOrder) {
  rotateController_->updateInteractionArea(area);
  dispatcher.AdjustInteractionArea(rotateController_.get(), area, zOrder);
}

float PlaneStitchingRenderModel::PreferredContentAspectRatio() const {
  const Oryol::OrthographicCamera& c = *camera_;
  // A changed camera box decides the ratio whatever the type: starting from 2:1 content, a box 1
  // wide and 2 high gives 2 * 1 / 2 = 1.
  if (!IsDefaultBox(c)) {
    return 2.0f * std::fabs(c.GetRight() - c.GetLeft()) / std::fabs(c.GetTop() - c.GetBottom());
  }
  switch (modelType_.GetType()) {
    case RenderModelType::PLANE_EQUIRECTANGULAR:
      return modelType_.GetInputEquiType() == 1 ? 1.0f : 2.0f;
    case RenderModelType::PLANE_MERCATOR:
      return MercatorPlaneRenderObject::GetXSize(modelType_.GetInputEquiType() == 1 ? kPi
                                                                                    : kTwoPi) /
             MercatorPlaneRenderObject::GetYSize(modelType_.GetMaxVerticalAngle());
    default:
      // Stitched types depend on the output projection kind, while the two cases above depend on
      // the input kind.
      return modelType_.GetOutputEquiType() == 1 ? 1.0f : 2.0f;
  }
}

glm::quat PlaneStitchingRenderModel::GetRotationStateOfMainObject() const {
  return model_slot::RotationStateOf(ActiveObject());
}

bool PlaneStitchingRenderModel::ViewPointToSpherePos(const glm::vec2& point, glm::vec3& direction) {
  LCHECK(ActiveObject() != nullptr) << "Init MUST be called before.";
  // x runs once around the sphere and y from the +y pole down to -y. The point (0.25, 0.5) gives
  // phi and theta of a quarter turn each, and so the direction (-1, 0, 0).
  const float phi = kTwoPi * point.x, theta = kPi * point.y;
  const glm::vec4 d(-std::sin(theta) * std::sin(phi), std::cos(theta),
                    std::sin(theta) * std::cos(phi), 0.0f);
  // The inverse takes a direction on the drawn picture back to the content. The rotation is read
  // from the active object, so one still pending from another thread is not counted yet.
  direction = glm::vec3(glm::inverse(model_slot::SphereRotationOf(ActiveObject())) * d);
  return true;
}

bool PlaneStitchingRenderModel::SpherePosToViewPoint(const glm::vec3& direction, glm::vec2& point) {
  LCHECK(ActiveObject() != nullptr) << "Init MUST be called before.";
  const glm::vec3 q(model_slot::SphereRotationOf(ActiveObject()) * glm::vec4(direction, 0.0f));
  // Undoes ViewPointToSpherePos: (-1, 0, 0) gives a quarter turn and x 0.25. For (1, 0, 0) atan2
  // returns minus a quarter turn, which the wrap below makes 0.75, keeping x from going negative.
  float a = std::atan2(-q.x, q.z);
  if (a < 0.0f) a += kTwoPi;
  // Both angles come from ratios, so the direction need not have unit length.
  point = glm::vec2(a / kTwoPi, std::atan2(std::sqrt(q.x * q.x + q.z * q.z), q.y) / kPi);
  return true;
}

void PlaneStitchingRenderModel::SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  LLOG(I) << "model: " << model_slot::AddressText(this)
          << ", set stabilizer: " << model_slot::AddressText(stabilizer.get());
  // A late change is only logged; the new stabiliser is still installed below.
  if (started_ && stabilizer != stabilizerFeature_->GetStabilizerFeatureState().stabilizer) {
    LLOG(I) << "tip:usually,shouldn't set stabilizer after render model started,only if you "
               "generate video based on pictures";
  }
  stabilizerFeature_->SetStablizer(stabilizer);
  // Stitchers outlive the objects and hold the stabiliser themselves, so those already made are
  // updated here. Later ones receive it in CreateFisheyeObject.
  model_slot::SetStitcherStabilizer(main_, stabilizer);
  model_slot::SetStitcherStabilizer(secondary_, stabilizer);
}

const StabilizerFeatureState& PlaneStitchingRenderModel::GetStabilizerFeatureState() const {
  return stabilizerFeature_->GetStabilizerFeatureState();
}

// Names this class for the included text and is undefined right after it, so the name does not
// leak further.
#define ZR_FEATURE_MODEL PlaneStitchingRenderModel
#include "RenderModel/Models/FeatureForwards.inc"
#undef ZR_FEATURE_MODEL

}  // namespace zelrender
