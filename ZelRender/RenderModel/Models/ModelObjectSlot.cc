/*
 * Holds the steps the sphere-like models share when they swap render objects: dropping helpers the
 * new type cannot reuse, replacing the objects in the scene group, and copying the current frame
 * so it can be shown again. DropUnreusable has to run before ReplaceObjects, because the create
 * callback may pick up whatever helpers are still in the slots. The rotation helpers accept an
 * empty or non-spherical object and fall back to the identity or do nothing.
 */
#include "RenderModel/Models/ModelObjectSlot.h"

#include <sstream>

#include "MediaTexture/FrameTextureData.h"
#include "RenderObject/Equirectangular/EquiRenderObject.h"
#include "av_toolbox/MediaSample.h"

namespace zelrender {
namespace model_slot {

void ReplaceObjects(Oryol::RenderObjectGroup& group, ModelObjectSlot& main,
                    ModelObjectSlot& secondary, bool withSecondary,
                    const std::function<std::shared_ptr<TextureRenderObject>(VideoStream)>& create) {
  // Both old objects leave the group before create runs, the secondary one even when no new
  // secondary is wanted.
  for (ModelObjectSlot* slot : {&main, &secondary}) {
    if (!slot->object) continue;
    group.RemoveChild(slot->object);
    slot->object.reset();
  }
  main.object = create(VideoStream::Main);
  if (main.object) group.AddChild(main.object);
  if (withSecondary) {
    secondary.object = create(VideoStream::BuiltinSecondary);
    if (secondary.object) group.AddChild(secondary.object);
  }
}

void DropUnreusable(const RenderModelType& from, const RenderModelType& to, ModelObjectSlot& main,
                    ModelObjectSlot& secondary) {
  // The two tests are independent: a change of acceleration flags alone keeps the stitchers.
  if (IsNewStitcherRequired(from, to)) {
    main.stitcher.reset();
    secondary.stitcher.reset();
  }
  if (from.GetHWAccelFlags() != to.GetHWAccelFlags()) {
    main.fusion.reset();
    secondary.fusion.reset();
  }
}

glm::quat RotationStateOf(TextureRenderObject* object) {
  if (auto* equi = dynamic_cast<EquiRenderObject*>(object)) return equi->GetRotationState();
  return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

glm::mat4 SphereRotationOf(TextureRenderObject* object) {
  if (auto* spherical = dynamic_cast<SphericalRenderObject*>(object)) {
    return spherical->GetSphereRotation();
  }
  return glm::mat4(1.0f);
}

void SetSphereRotation(ModelObjectSlot& slot, const glm::mat4& rotation) {
  if (auto* spherical = dynamic_cast<SphericalRenderObject*>(slot.object.get())) {
    spherical->SetSphereRotation(rotation);
  }
}

std::string AddressText(const void* p) {
  if (p == nullptr) return "null";
  std::ostringstream text;
  text << p;
  return text.str();
}

std::vector<std::shared_ptr<FrameTextureData>> CopiesWithoutSideData(
    const std::vector<std::shared_ptr<FrameTextureData>>& records) {
  std::vector<std::shared_ptr<FrameTextureData>> copies;
  copies.reserve(records.size());
  for (const auto& record : records) {
    if (!record) {
      // Null records keep their place, so the copies match the input index by index.
      copies.push_back(nullptr);
      continue;
    }
    std::shared_ptr<FrameTextureData> copy(record->Clone());
    // Only the clone is stripped; the caller's record keeps its side data.
    copy->RemoveAllSideData();
    copies.push_back(std::move(copy));
  }
  return copies;
}

bool IsSecondaryStreamRecord(const std::shared_ptr<FrameTextureData>& record) {
  // A record without textures, sample or metadata counts as not secondary, which sends it to the
  // main object.
  if (!record || record->GetTextureDataCount() == 0) return false;
  const auto& sample = record->GetTextureData(0).mediaSample;
  return sample && sample->meta && sample->meta->stream == 1;
}

}  // namespace model_slot
}  // namespace zelrender
