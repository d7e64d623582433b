/*
 * Keeps the logo's settings and builds one sticker object from them inside a scene group it does
 * not own. Enable, size and group changes go through RebuildLogo, which drops the old object and
 * makes a new one; position, image and transform are stored and pushed straight to the live
 * object. Before a group is set the setters only record state, which the first build then reads.
 */
#include "RenderModel/LogoFeature.h"

#include "Engine/Render/RenderObjectGroup.h"

namespace zelrender {

const char* const LogoFeatureImpl::kLogoObjectName = "LogoObject";

LogoFeatureImpl::LogoFeatureImpl(StickerMeshType meshType, VelmoraCamera::Facing facing)
    : meshType_(meshType), facing_(facing) {}

LogoFeatureImpl::~LogoFeatureImpl() {
  logoObject_.reset();
  state_.image.reset();
}

void LogoFeatureImpl::SetSphereObject(Oryol::RenderObjectGroup* group) {
  group_ = group;
  RebuildLogo();
}

void LogoFeatureImpl::EnableLogoFeature(bool enable) {
  state_.enabled = enable;
  if (group_ != nullptr) RebuildLogo();
}

void LogoFeatureImpl::SetLogoSize(float size) {
  state_.size = size;
  if (group_ != nullptr) RebuildLogo();
}

void LogoFeatureImpl::SetLogoPosition(const glm::vec3& position) {
  state_.position = position;
  if (logoObject_) logoObject_->SetStickerPosition(position);
}

void LogoFeatureImpl::UpdateLogoImage(const std::shared_ptr<ImageAsset>& image) {
  state_.image = image;
  if (logoObject_) logoObject_->SetAsset(image);
}

void LogoFeatureImpl::SetLogoTransform(const glm::mat4& transform) {
  logoTransform_ = transform;
  if (logoObject_) logoObject_->ApplyStabilizerMatrix(transform);
}

void LogoFeatureImpl::RebuildLogo() {
  if (logoObject_) {
    if (group_ != nullptr) group_->RemoveChild(logoObject_);
    logoObject_.reset();
  }
  // The old object is already gone here, so switching off or clearing the group leaves no logo.
  if (!state_.enabled || group_ == nullptr) return;
  StickerSetup setup;
  setup.size = state_.size;
  setup.position = state_.position;
  setup.image = state_.image;
  setup.rotation = static_cast<int>(facing_) == 1 ? 3.1415927f : 0.0f;
  setup.horizontalFlip = false;
  setup.shortestArc = true;  // turned up from the nadir
  setup.id = -1;
  logoObject_ = std::make_shared<StickerRenderObject>(1.0f, setup, meshType_, kLogoObjectName);
  group_->AddChild(logoObject_);
  // A new object has not seen earlier SetLogoTransform calls, so the kept matrix is applied again
  // at once.
  logoObject_->ApplyStabilizerMatrix(logoTransform_);
}

}  // namespace zelrender
