/*
 * Keeps the sticker records and mirrors them as child objects of a scene group, found again by a
 * name built from the id. The records lead: they change first, with or without a group, and
 * objects are made or updated from them once a group is set. Hit tests and frame mapping use no
 * scene object, only records and the owning model's mapping between view points and directions.
 */
#include "RenderModel/StickerFeature.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Engine/Base/Object3D.h"

namespace zelrender {

namespace {

constexpr float kStickerRadius = 1.0f;

std::vector<StickerSetup>::iterator FindListed(std::vector<StickerSetup>& list, int id) {
  return std::find_if(list.begin(), list.end(), [id](const StickerSetup& s) { return s.id == id; });
}

}  // namespace

StickerFeatureImpl::StickerFeatureImpl(SphereSceneFeature* sceneFeature, StickerMeshType meshType)
    : sceneFeature_(sceneFeature), meshType_(meshType) {}

StickerFeatureImpl::~StickerFeatureImpl() = default;

// Needs a non-null group, which the callers check first.
std::shared_ptr<StickerRenderObject> StickerFeatureImpl::CreateObject(const StickerSetup& setup) {
  auto object =
      std::make_shared<StickerRenderObject>(kStickerRadius, setup, meshType_, ObjectName(setup.id));
  group_->AddChild(object);
  return object;
}

void StickerFeatureImpl::SetSphereObject(Oryol::Object3D* group) {
  group_ = group;
  if (group_ == nullptr) return;
  // Stickers added before any group was set have no object yet.
  for (const StickerSetup& s : state_.stickers) {
    // The lookup by name keeps a repeated call with the same group from adding a second object.
    if (!group_->FindChild(ObjectName(s.id))) CreateObject(s);
  }
}

int StickerFeatureImpl::AddSticker(const StickerSetup& setup) {
  StickerSetup copy = setup;
  copy.id = state_.nextStickerId++;
  state_.stickers.push_back(copy);
  if (group_ != nullptr) CreateObject(copy);
  return copy.id;
}

void StickerFeatureImpl::UpdateSticker(const StickerSetup& setup) {
  auto listed = FindListed(state_.stickers, setup.id);
  if (listed == state_.stickers.end()) return;
  // Copied before the record is overwritten, because the comparisons below decide which setters
  // run.
  const StickerSetup old = *listed;
  *listed = setup;
  if (group_ == nullptr) return;

  std::shared_ptr<StickerRenderObject> object =
      std::dynamic_pointer_cast<StickerRenderObject>(group_->FindChild(ObjectName(setup.id)));
  // A different size needs a new mesh; a missing object is made from the new record.
  if (!object || !(old.size == setup.size)) {
    // Old and new object share one name, so the old one leaves first. The new one is built from
    // the whole setup and needs no setters.
    if (object) group_->RemoveChild(object);
    CreateObject(setup);
    return;
  }
  if (old.image != setup.image) object->SetAsset(setup.image);
  if (old.position != setup.position) object->SetStickerPosition(setup.position);
  if (old.rotation != setup.rotation) object->SetStickerRotation(setup.rotation);
  if (old.horizontalFlip != setup.horizontalFlip) object->SetHorizontalFlip(setup.horizontalFlip);
}

void StickerFeatureImpl::RemoveSticker(int id) {
  auto listed = FindListed(state_.stickers, id);
  if (listed == state_.stickers.end()) return;
  state_.stickers.erase(listed);
  if (group_ == nullptr) return;
  if (auto object = group_->FindChild(ObjectName(id))) group_->RemoveChild(object);
}

bool StickerFeatureImpl::HitTest(const glm::vec2& point, StickerSetup& out) {
  glm::vec3 p;
  if (!sceneFeature_->ViewPointToSpherePos(point, p)) return false;
  // Starts above pi, the largest angle acos gives. A size of 0.4 is hit up to 0.2 rad from its
  // centre; of hits at 0.15 and 0.1 the second wins, and a tie keeps the earlier sticker.
  float best = 6.2831855f;
  bool hit = false;
  for (const StickerSetup& s : state_.stickers) {
    const float angle = std::fabs(std::acos(glm::dot(s.position, p)));
    if (angle <= s.size * 0.5f && angle < best) {
      out = s;
      best = angle;
      hit = true;
    }
  }
  return hit;
}

bool StickerFeatureImpl::MapStickerToViewFrame(const StickerSetup& setup, glm::vec4& rect) {
  glm::vec2 c;
  if (!sceneFeature_->SpherePosToViewPoint(setup.position, c)) return false;
  const glm::vec3& d = setup.position;
  // The two angles build a rotation that carries -z onto the sticker's direction: (0, 0, -1) gives
  // 0 and 0, straight up gives alpha = pi/2.
  const float alpha = std::atan2(std::sqrt(d.x * d.x + d.z * d.z), -d.y) - 1.5707964f;
  const float beta = std::atan2(d.x, -d.z);
  const glm::mat4 r = glm::rotate(glm::mat4(1.0f), -beta, glm::vec3(0, 1, 0)) *
                      glm::rotate(glm::mat4(1.0f), alpha, glm::vec3(1, 0, 0));
  const float h = setup.size * 0.5f;
  const float corners[4][2] = {{h, h}, {h, -h}, {-h, h}, {-h, -h}};
  glm::vec2 extent(0.0f);
  for (const auto& corner : corners) {
    const float sa = std::sin(corner[0]);
    const float sb = std::sin(corner[1]);
    const glm::vec3 direction(r * glm::vec4(sa, sb, -std::sqrt(1.0f - sa * sa), 0.0f));
    glm::vec2 v;
    if (!sceneFeature_->SpherePosToViewPoint(direction, v)) continue;
    // Twice the farthest corner offset keeps the rectangle centred: centre (0.5, 0.5) and corner
    // (0.6, 0.55) give (0.4, 0.45, 0.2, 0.1). Corners that do not map are left out; if none maps,
    // the size is zero.
    extent = glm::max(extent, 2.0f * glm::abs(v - c));
  }
  rect = glm::vec4(static_cast<float>(double(c.x) - double(extent.x) * 0.5),
                   static_cast<float>(double(c.y) - double(extent.y) * 0.5), extent.x, extent.y);
  return true;
}

}  // namespace zelrender
