/*
 * Answers how the content sphere is stabilised at the bound frame's time, detects changes of the
 * stabiliser link, and works out how many texels fall on one viewport pixel under a perspective
 * camera. The time comes from idxTimed_, which the base class records when it accepts a frame. The
 * matrix and the box filter both go through the virtual GetStablizationQuat, so an override
 * affects both.
 */
#include "RenderObject/SphericalRenderObject.h"

#include <cmath>

#include "Stabilization/Stabilizer/Stabilizer.h"
#include "logging/llog.h"

namespace zelrender {

using namespace Oryol;

bool SphericalRenderObject::IsStabilizerEnabled() {
  return stabilizer_ != nullptr && stabilizer_->GetStabType() != -1;
}

glm::quat SphericalRenderObject::GetStablizationQuat() {
  if (!stabilizer_) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return stabilizer_->GetStabilizationQuatAt(stabilizer_->GetLensTimeMs(0, idxTimed_));
}

glm::quat SphericalRenderObject::GetDirectionalQuat() {
  if (!stabilizer_) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return stabilizer_->GetDirectionalQuatAt(stabilizer_->GetLensTimeMs(0, idxTimed_));
}

glm::mat4 SphericalRenderObject::GetStablizationMatrix() {
  const glm::quat q = GetStablizationQuat();
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  glm::mat4 m(1.0f);
  m[0] = glm::vec4(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0);
  m[1] = glm::vec4(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0);
  m[2] = glm::vec4(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0);
  return m;
}

float SphericalRenderObject::GetContentMaxAngle() { return 3.1415927f; }

bool SphericalRenderObject::SyncLink() {
  syncedStabilizer_ = stabilizer_.get();
  int64_t token = linkToken_;
  stabilizer_->CheckVersion(linkToken_, &token);  // only the new token counts
  linkToken_ = token;
  return true;
}

// Compares the remembered link with the present one. The order of the cases matters: those after
// the two null checks rely on a linked stabiliser. After the first call, linking or swapping one
// while disabled is not reported.
bool SphericalRenderObject::CheckAndSyncStabilizerState() {
  if (!stabilizerSynced_) {
    stabilizerSynced_ = true;
    syncedEnabled_ = stabilizerEnabled_;
    syncedStabilizer_ = stabilizer_.get();
    if (stabilizer_) {
      int64_t token = -1;
      stabilizer_->CheckVersion(-1, &token);
      linkToken_ = token;
    }
    return true;
  }
  if (syncedStabilizer_ == nullptr) {
    if (!stabilizer_ || !stabilizerEnabled_) return false;
    syncedEnabled_ = true;
    return SyncLink();
  }
  if (!stabilizer_) {
    if (!syncedEnabled_) return false;
    syncedEnabled_ = stabilizerEnabled_;
    syncedStabilizer_ = nullptr;
    linkToken_ = 0;
    return true;
  }
  if (syncedEnabled_ != stabilizerEnabled_) {
    syncedEnabled_ = stabilizerEnabled_;
    return SyncLink();
  }
  if (!stabilizerEnabled_) return false;
  if (stabilizer_.get() != syncedStabilizer_) return SyncLink();
  int64_t token = dataToken_;
  const bool changed = stabilizer_->CheckVersion(dataToken_, &token);
  dataToken_ = token;
  return changed;
}

glm::vec2 SphericalRenderObject::GetFilteringBoxSize(int width, int height) {
  if (fixedBoxFilteringSize_ != 0.0f) return glm::vec2(fixedBoxFilteringSize_);
  Camera* const camera = currentCamera_;
  // Sizing runs only inside a render pass (ApplyTexParam within OnRender).
  LCHECK(camera != nullptr);
  auto* perspective = dynamic_cast<PerspectiveCamera*>(camera);
  if (perspective == nullptr) return TextureRenderObject::GetFilteringBoxSize(width, height);

  const float dist = glm::length(perspective->position_);
  float fov = perspective->GetEffectFov();
  const glm::quat s = GetStablizationQuat();
  // The inverse of the stabilisation comes first, so roll is measured relative to the stabilised
  // sphere.
  const glm::quat p = (glm::conjugate(s) / glm::dot(s, s)) * perspective->rotation_;
  const float roll = uvmath::RollOf(p.x, p.y, p.z, p.w);
  float size = float(height);
  const float d = std::fabs(roll * 57.29578f);
  // Integer division: 4000 x 2000 gives 2 and keeps the height, while 2000 x 2000 gives 1 and can
  // switch to the width and the horizontal field of view.
  if (height != 0 && width / height != 2 &&
      (std::fabs(d - 90.0f) <= 5.0f || std::fabs(d - 270.0f) <= 5.0f)) {
    fov = float(2.0 * std::atan(std::tan(double(fov) * 0.5) * double(perspective->GetAspect())));
    size = float(width);
  }
  const float half = fov * 0.5f;
  // Angle at the centre of a unit sphere reached by the viewport's edge ray. With a 90-degree
  // field, distance 0 gives 0.785 and distance 1 gives 1.571; at distance 2 asin receives 1.414
  // and returns NaN.
  const float g = dist < 0.01f ? half : std::asin(std::sin(half) * dist) + half;
  float v = float(SceneViewportHeight());
  const float a = GetContentMaxAngle();
  float texels;
  if (std::isnan(g)) {
    // The edge ray misses the sphere: the sphere covers only part of the viewport.
    const float alpha = std::acos(1.0f / dist);
    v = v * std::tan(1.5707964f - alpha) / std::tan(half);
    texels = size * alpha;
  } else {
    texels = size * g;
  }
  if (v == 0.0f) return glm::vec2(0.0f);
  // From the centre, a 90-degree field over 2000 rows on a 1000-pixel viewport gives 2000 * 0.785
  // / 1.571 / 1000, or 1.
  const float r = texels / (a * 0.5f) / v;
  return glm::vec2(r);
}

}  // namespace zelrender
