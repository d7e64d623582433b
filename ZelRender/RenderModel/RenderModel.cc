/*
 * Feeds frame records to a scene and draws that scene into a pass. New records replace the old
 * ones and are then announced to the subclass through a hook. A render first checks the texture
 * count, then fits the content into the viewport, and then runs the before, draw and after steps
 * in order. The hooks with arguments fall back to the forms without, so a subclass may override
 * either.
 */
#include "RenderModel/RenderModel.h"

#include <cmath>

#include "Core/App/AppContext.h"
#include "Filters/FilterObject.h"
#include "Gfx/Gfx.h"
#include "av_toolbox/MediaSample.h"
#include "logging/llog.h"

namespace zelrender {

namespace {

// After the first mismatch, one record per this many mismatching frames.
constexpr int32_t kTextureCountLogInterval = 100;

// Nearest integer, halves away from zero.
double Nearest(double v) { return std::round(v); }

}  // namespace

RenderModel::RenderModel(const RenderModelType& type)
    : scene_(std::make_shared<Oryol::Scene>("Scene", glm::vec3(0.0f, 1.0f, 0.0f))),
      modelType_(type) {}

RenderModel::~RenderModel() {
  textures_.clear();
  postFilterIndex_.clear();
  postFilters_.clear();
}

int RenderModel::RequiredTextureCount(VideoStream stream) const {
  (void)stream;
  // The form without arguments returns 0 by default, so a model that overrides neither still
  // draws, but its frames with textures count as mismatches and are logged.
  return RequiredTextureCount();
}

bool RenderModel::OnUpdateMediaTexture(
    const std::vector<std::shared_ptr<FrameTextureData>>& textures,
    const vlm::IdxTimed& position) {
  (void)textures, (void)position;
  OnUpdateMediaTexture();
  return true;
}

void RenderModel::OnBeforeRender(const glm::vec4& viewport) {
  (void)viewport;
  OnBeforeRender();
}

void RenderModel::Init(Oryol::AppContext* context) {
  // A different context passes this test, so the scene is initialised again and OnInit runs a
  // second time.
  if (inited_ && context == appContext_) return;
  inited_ = true;
  appContext_ = context;
  scene_->Init(context);
  OnInit();
}

bool RenderModel::UpdateMediaTextures(
    const std::vector<std::shared_ptr<FrameTextureData>>& textures,
    const vlm::IdxTimed& position) {
  std::vector<std::shared_ptr<FrameTextureData>> clones;
  clones.reserve(textures.size());
  for (const auto& record : textures) {
    // A null record stays as a null entry, which keeps the other records at their index.
    clones.emplace_back(record ? record->Clone() : nullptr);
  }
  return Feed(std::move(clones), position);
}

bool RenderModel::UpdateMediaTexturesWithoutClone(
    const std::vector<std::shared_ptr<FrameTextureData>>& textures,
    const vlm::IdxTimed& position) {
  return Feed(textures, position);
}

// Both update calls end here. The records are stored before the hook runs, so the hook sees the
// new frame through textures_ too. position_ is taken from the first record's source position; the
// position argument goes to the hook alone.
bool RenderModel::Feed(std::vector<std::shared_ptr<FrameTextureData>> records,
                       const vlm::IdxTimed& position) {
  textures_ = std::move(records);
  if (textures_.empty()) return true;
  // A record without entries has no source position; keep the previous one then.
  if (textures_.front() && textures_.front()->GetTextureDataCount() > 0) {
    position_ = textures_.front()->GetSrcIdxTimed();
  }
  return OnUpdateMediaTexture(textures_, position);
}

ContentMode RenderModel::GetResolvedContentMode() const {
  const ContentMode stored = modelType_.GetContentMode();
  // Answered before the category is asked, and the default is returned as the subclass gives it,
  // without the sphere mapping below.
  if (stored == RenderModelType::DEFAULT) return GetDefaultContentMode();
  if (modelType_.GetCategory() == 1) {
    if (stored == RenderModelType::STRETCH) return RenderModelType::SPHERE_FULL_VIEW;
    if (stored == RenderModelType::ASPECT_FIT) return RenderModelType::SPHERE_ASPECT_FIT;
  }
  return stored;
}

// Shrinks one side and keeps the other. For a = 2 in 100 x 40, a * h is 80, so the result is 80 x
// 40; in 100 x 60 the height becomes 50. Fractions round up.
glm::dvec2 RenderModel::AspectFitSize(double a, double w, double h) {
  if (w > a * h) return glm::dvec2(std::ceil(a * h), h);
  if (h > w / a) return glm::dvec2(w, std::ceil(w / a));
  return glm::dvec2(w, h);
}

glm::vec4 RenderModel::ResolveContentViewport(const glm::vec4& viewport) const {
  const ContentMode mode = GetResolvedContentMode();
  const double a = PreferredContentAspectRatio();
  double x = viewport.x, y = viewport.y, w = viewport.z, h = viewport.w;
  // No preferred ratio: the viewport is returned untouched, and the divisions by a below are not
  // reached.
  if (a == 0.0) return viewport;
  if (mode == RenderModelType::ASPECT_FIT || mode == RenderModelType::SPHERE_ASPECT_FIT) {
    const glm::dvec2 fitted = AspectFitSize(a, w, h);
    // Centres the picture: 80 wide in 100 moves x right by 10.
    if (fitted.x != w) x += Nearest((w - fitted.x) * 0.5);
    if (fitted.y != h) y += Nearest((h - fitted.y) * 0.5);
    w = fitted.x;
    h = fitted.y;
  } else if (mode == RenderModelType::ASPECT_FILL) {
    // Grows one side beyond the viewport and shifts the origin back by half the excess. For a = 2
    // in 100 x 60 the width becomes 120 and x moves left by 10. Other modes leave the rectangle as
    // it is.
    if (a * h > w) {
      const double filled = std::floor(a * h);
      x -= Nearest((filled - w) * 0.5);
      w = filled;
    } else if (w / a > h) {
      const double filled = std::floor(w / a);
      y -= Nearest((filled - h) * 0.5);
      h = filled;
    }
  }
  return glm::vec4(x, y, w, h);
}

bool RenderModel::IsSecondaryStreamFrame() const {
  // The first sample of the current frame tells its stream (1: a camera's built-in secondary).
  if (textures_.empty() || !textures_.front() || textures_.front()->GetTextureDataCount() == 0) {
    return false;
  }
  const auto& sample = textures_.front()->GetTextureData(0).mediaSample;
  return sample && sample->meta && sample->meta->stream == 1;
}

int RenderModel::RenderScene(const glm::vec4& viewport) {
  if (!textures_.empty()) {
    uint64_t sum = 0;
    for (const auto& record : textures_) {
      if (record) sum += record->GetTextureDataCount();
    }
    const VideoStream stream =
        IsSecondaryStreamFrame() && modelType_.IsBuiltinSecondaryStreamSupportEnabled()
            ? VideoStream::BuiltinSecondary
            : VideoStream::Main;
    const int required = RequiredTextureCount(stream);
    // Too many textures are logged but still drawn, and too few end the call below. A sum of 0
    // passes without a log, so a frame with no textures still runs the pass.
    if (sum > 0 && sum != static_cast<uint64_t>(std::max(required, 0))) {
      bool log = false;
      // The counter is -1 until the first mismatch, which is logged and sets it to 0. The next 99
      // mismatches raise it to 99 in silence, and the one after that logs and resets it.
      const bool first = textureCountLogCounter_ == -1;
      if (first) {
        log = true;
      } else {
        log = textureCountLogCounter_++ >= kTextureCountLogInterval - 1;
      }
      if (log) {
        LLOG(W) << (first ? "" : "[repeat 100 times] ") << "require texture count: " << required
                << ", now have: " << sum;
        textureCountLogCounter_ = 0;
      }
      // Returns before any hook or pass has begun, so there is nothing to undo.
      if (sum < static_cast<uint64_t>(std::max(required, 0))) return -1;
    }
  }
  LCHECK(appContext_ != nullptr) << "this->appContext_";
  const glm::vec4 content = ResolveContentViewport(viewport);
  // The hook gets the full viewport, while the scene's renderViewport_ gets the fitted rectangle.
  // The camera is fetched after the hook, so a subclass can still prepare it there.
  OnBeforeRender(viewport);
  std::shared_ptr<Oryol::Camera> camera = GetCamera();
  for (int i = 0; i < 4; i++) {
    scene_->renderViewport_[i] = static_cast<int>(Nearest(content[i]));
  }
  scene_->OnBeforeRender(camera.get(), viewport);
  Oryol::Gfx& gfx = *appContext_->gfx();
  // With no item the pass begins with its default action; an item with an invalid id supplies its
  // own action but names no pass.
  if (renderPassItem_ == nullptr) {
    gfx.BeginPass();
  } else if (renderPassItem_->passId.IsValid()) {
    gfx.BeginPass(renderPassItem_->passId, renderPassItem_->action);
  } else {
    gfx.BeginPass(renderPassItem_->action);
  }
  scene_->OnRender(camera.get());
  gfx.EndPass();
  scene_->OnAfterRender(camera.get());
  OnAfterRender();
  return 0;
}

int32_t RenderModel::GetCurrentMediaTextureSrcSerialId() const {
  // A record without entries (a stream the group could not wrap) has no serial either.
  if (textures_.empty() || !textures_.front() || textures_.front()->GetTextureDataCount() == 0) {
    LLOG(E) << "current texture is empty, please check you have set it";
    return -1;
  }
  return textures_.front()->GetSrcSerialId();
}

}  // namespace zelrender
