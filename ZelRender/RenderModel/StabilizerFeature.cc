/*
 * Keeps one stabilizer and an enabled flag, passes them to the spherical objects of a render
 * group, and answers stabilization matrices for a given time. Group and stabilizer may be set in
 * either order, since each setter applies what is already stored.
 */
#include "RenderModel/StabilizerFeature.h"

#include "Engine/Render/RenderObjectGroup.h"
#include "RenderObject/SphericalRenderObject.h"
#include "Stabilization/Stabilizer/Stabilizer.h"

namespace zelrender {
namespace {

template <typename F>
void ForEachSpherical(Oryol::RenderObjectGroup* group, F&& f) {
  // A null group is allowed: the stabilizer may arrive before the group does.
  if (group == nullptr) return;
  for (const auto& child : group->Children()) {
    // Logo and stickers are not spherical objects: skipped.
    if (auto* object = dynamic_cast<SphericalRenderObject*>(child.get())) f(*object);
  }
}

}  // namespace

StabilizerFeatureImpl::StabilizerFeatureImpl(bool enabled) { state_.enabled = enabled; }

StabilizerFeatureImpl::~StabilizerFeatureImpl() { state_.stabilizer.reset(); }

void StabilizerFeatureImpl::SetStabObject(Oryol::RenderObjectGroup* group) {
  // Only children present now are reached; objects added later need another call.
  group_ = group;
  ForEachSpherical(group_, [this](SphericalRenderObject& object) {
    object.SetStabilizer(state_.stabilizer);
    object.EnableStabilizer(state_.enabled);
  });
}

void StabilizerFeatureImpl::SetStablizer(const std::shared_ptr<Stabilizer>& stabilizer) {
  state_.stabilizer = stabilizer;
  // A null stabilizer is passed on too, replacing the former one in the objects.
  ForEachSpherical(group_, [&](SphericalRenderObject& object) { object.SetStabilizer(stabilizer); });
  if (stabilizer) stabilizer->Prepare();
}

glm::mat4 StabilizerFeatureImpl::GetStabRotateMatrix(const vlm::IdxTimed& t) const {
  const std::shared_ptr<Stabilizer>& s = state_.stabilizer;
  // Identity means no correction, when disabled or without a stabilizer.
  if (!state_.enabled || !s) return glm::mat4(1.0f);
  // The time is first converted to lens time, for index 0.
  return s->GetStabilizationMatrixAt(s->GetLensTimeMs(0, t));
}

glm::mat4 StabilizerFeatureImpl::GetStabDirectionalMat(const vlm::IdxTimed& t) const {
  const std::shared_ptr<Stabilizer>& s = state_.stabilizer;
  if (!state_.enabled || !s) return glm::mat4(1.0f);
  return s->GetDirectionalMatrixAt(s->GetLensTimeMs(0, t));
}

}  // namespace zelrender
