#include "RenderModel/RenderModel.h"

#include <algorithm>
#include <cmath>

#include "Core/App/AppContext.h"
#include "Filters/FilterObject.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

namespace {
constexpr int kMismatchLogInterval = 100;
}

RenderModel::RenderModel(const RenderModelType& type)
    : scene_(std::make_shared<Oryol::Scene>("RenderModelScene", glm::vec3(0.0f, 1.0f, 0.0f))),
      type_(type) {}

RenderModel::~RenderModel() = default;

void RenderModel::Init(Oryol::AppContext* context) {
  if (context == appContext_) return;
  appContext_ = context;
  scene_->Init(context);
  OnInit();
}

void RenderModel::UpdateMediaTextures(
    const std::vector<std::shared_ptr<FrameTextureData>>& textures,
    const vlm::IdxTimed& position) {
  textures_ = textures;
  position_ = position;
  OnUpdateMediaTexture();
}

int RenderModel::RenderScene(const glm::vec4& viewport) {
  if (appContext_ == nullptr) {
    LLOG(E) << "render model is not initialised";
    return -1;
  }
  size_t have = 0;
  for (const auto& record : textures_) {
    if (record) have += record->GetTextureDataCount();
  }
  const int required = RequiredTextureCount();
  if (have < static_cast<size_t>(std::max(required, 0))) {
    if (textureMismatches_++ % kMismatchLogInterval == 0) {
      LLOG(W) << "require texture count: " << required << ", now have: " << have;
    }
    return -1;
  }
  const glm::vec4 content = ResolveContentViewport(viewport);
  OnBeforeRender();
  Oryol::Camera* camera = GetCamera();
  scene_->renderViewport_[0] = static_cast<int>(std::round(content.x));
  scene_->renderViewport_[1] = static_cast<int>(std::round(content.y));
  scene_->renderViewport_[2] = static_cast<int>(std::round(content.z));
  scene_->renderViewport_[3] = static_cast<int>(std::round(content.w));
  scene_->OnBeforeRender(camera, content);
  Oryol::Gfx& gfx = *appContext_->gfx();
  if (renderPassItem_ == nullptr) {
    gfx.BeginPass();
  } else if (renderPassItem_->passId.IsValid()) {
    gfx.BeginPass(renderPassItem_->passId, renderPassItem_->action);
  } else {
    gfx.BeginPass(renderPassItem_->action);
  }
  scene_->OnRender(camera);
  gfx.EndPass();
  scene_->OnAfterRender(camera);
  OnAfterRender();
  return 0;
}

glm::vec4 RenderModel::ResolveContentViewport(const glm::vec4& viewport) const {
  if (contentMode_ == ContentMode::FILL || preferredAspectRatio_ <= 0.0f || viewport.z <= 0.0f ||
      viewport.w <= 0.0f) {
    return viewport;
  }
  const double k = preferredAspectRatio_;
  const double screen = double(viewport.z) / double(viewport.w);
  const bool widthBound = (contentMode_ == ContentMode::ASPECT_FIT) == (k > screen);
  double w = viewport.z, h = viewport.w;
  if (widthBound) {
    h = w / k;
  } else {
    w = h * k;
  }
  return glm::vec4(viewport.x + (viewport.z - w) * 0.5, viewport.y + (viewport.w - h) * 0.5, w, h);
}

int RenderModel::GetCurrentMediaTextureSrcSerialId() const {
  if (textures_.empty() || !textures_.front()) {
    LLOG(E) << "current texture is empty, please check you have set it";
    return -1;
  }
  return textures_.front()->GetSrcSerialId();
}

}  // namespace zelrender
