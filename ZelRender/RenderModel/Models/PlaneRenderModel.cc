/*
 * Draws the first frame record on a single plane object that OnInit creates and adds to the scene.
 * The type's filtering box goes to that object and its rotation to the orthographic camera, both
 * through ApplyTypeToObject. UpdateModel repeats that step on the existing object, so the object's
 * class stays the one chosen in OnInit. Each frame passes through OnUpdateMediaTexture, and the
 * viewport size reaches the object just before drawing.
 */
#include "RenderModel/Models/PlaneRenderModel.h"

#include <cmath>

#include "MediaTexture/MediaTexture.h"
#include "RenderObject/PlaneRenderObject.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// Radians per degree: a plane rotation of 90 becomes about 1.5708.
constexpr float kDegree = 0.017453292f;

// The texture's rotation is a double, so it is matched with a small tolerance instead of by
// equality.
bool RotationIs(double rotation, double degrees) { return std::fabs(rotation - degrees) < 0.0001; }

// Whether the orthographic box is exactly the engine's default.
bool IsDefaultBox(const Oryol::OrthographicCamera& c) {
  return c.GetBottom() == -1.0f && c.GetTop() == 1.0f && c.GetLeft() == -1.0f &&
         c.GetRight() == 1.0f;
}

}  // namespace

PlaneRenderModel::PlaneRenderModel(const RenderModelType& type)
    : RenderModel(type), camera_(std::make_shared<Oryol::OrthographicCamera>()) {
  LLOG(I) << "create PlaneRenderModel: " << this << ", type info: ";
  modelType_.PrintInfo();
  camera_->SetPosition(glm::vec3(0.0f, 0.0f, 100.0f));
}

PlaneRenderModel::~PlaneRenderModel() {
  LLOG(I) << "destroy PlaneRenderModel: " << this;
  planeObject_.reset();
  camera_.reset();
}

void PlaneRenderModel::OnInit() {
  if (modelType_.GetType() == RenderModelType::PLANE_REMAP) {
    planeObject_ = std::make_shared<ReMapPlaneRenderObject>(
        1.0f, 1.0f, ImageLayout(ImageLayout::Single), "ReMapPlaneRenderObject");
  } else {
    planeObject_ = std::make_shared<PlaneRenderObject>(1.0f, 1.0f, ImageLayout(ImageLayout::Single),
                                                       "PlaneRenderObject");
  }
  ApplyTypeToObject();
  scene_->AddChild(planeObject_);
}

void PlaneRenderModel::ApplyTypeToObject() {
  planeObject_->fixedBoxFilteringSize_ = modelType_.fixedBoxFilteringSize;
  planeObject_->preciseBoxFiltering_ = modelType_.fractionalFilteringBox;
  camera_->RotateZ(static_cast<float>(modelType_.planeRotationDegree) * kDegree);
}

bool PlaneRenderModel::SupportModel(const RenderModelType& type) {
  return type.GetType() == RenderModelType::PLANE;
}

int PlaneRenderModel::RequiredTextureCount(VideoStream stream) const {
  (void)stream;
  // Zero until OnInit has made the object.
  return planeObject_ ? planeObject_->RequiredTextureCount() : 0;
}

bool PlaneRenderModel::OnUpdateMediaTexture(
    const std::vector<std::shared_ptr<FrameTextureData>>& textures, const vlm::IdxTimed& position) {
  // A secondary stream's record is not shown.
  const bool updated = planeObject_ && planeObject_->UpdateMediaTextures(textures[0], position);
  // The base class gets the frame even when the plane did not take it; only the plane's result is
  // returned.
  RenderModel::OnUpdateMediaTexture(textures, position);
  return updated;
}

void PlaneRenderModel::UpdateModel(const RenderModelType& type) {
  LLOG(I) << "update model: " << this << ", type info: ";
  type.PrintInfo();
  LCHECK(SupportModel(type));
  if (type.IsSameModel(modelType_)) return;
  modelType_ = type;
  // Before OnInit there is no object yet; the stored type is then applied when OnInit runs.
  if (planeObject_) {
    // The previous type's turn is cleared first so that the new angle starts from an unturned
    // camera.
    camera_->ResetRotate();
    ApplyTypeToObject();
  }
}

void PlaneRenderModel::OnBeforeRender(const glm::vec4& viewport) {
  if (planeObject_) {
    planeObject_->SetOutputSize({static_cast<int>(viewport.z), static_cast<int>(viewport.w)});
  }
  RenderModel::OnBeforeRender(viewport);
}

float PlaneRenderModel::PreferredContentAspectRatio() const {
  const auto& records = GetCurrentMediaTextures();
  if (records.empty() || !records.front() || records.front()->GetTextureDataCount() == 0) {
    return 0.0f;
  }
  const std::shared_ptr<MediaTexture>& texture = records.front()->GetTextureData(0).mediaTexture;
  if (!texture) return 0.0f;
  const int w = texture->GetWidth(), h = texture->GetHeight();
  if (w == 0 || h == 0) return 0.0f;
  const double rotation = texture->GetRotation();
  float numerator = static_cast<float>(w), denominator = static_cast<float>(h);
  // Each quarter turn swaps the sides: 1920 x 1080 at 90 gives 1080 / 1920 = 0.5625. If the plane
  // is also turned by 90, the second swap cancels the first and the result is 1.78 again.
  if (RotationIs(rotation, 90.0) || RotationIs(rotation, 270.0)) std::swap(numerator, denominator);
  const int plane = modelType_.planeRotationDegree;
  if (plane == 90 || plane == 270) std::swap(numerator, denominator);
  // A changed box scales the ratio by its own width over height: a box 1 wide and 2 high halves
  // it.
  if (!IsDefaultBox(*camera_)) {
    numerator *= std::fabs(camera_->GetRight() - camera_->GetLeft());
    denominator *= std::fabs(camera_->GetTop() - camera_->GetBottom());
  }
  return numerator / denominator;
}

}  // namespace zelrender
