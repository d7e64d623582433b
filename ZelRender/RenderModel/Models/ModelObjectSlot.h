// The object slots of the sphere and plane-stitching models: one render object per stream with
// the dynamic stitcher and the fusion it uses, which outlive the object so that a rebuilt
// object reuses them. Render thread; no lock.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <functional>
#include <glm/mat4x4.hpp>
#include <memory>
#include <string>
#include <vector>

#include "RenderModel/RenderModelType.h"
#include "RenderObject/TextureRenderObject.h"

namespace Oryol {
class AppContext;
}

namespace zelrender {

class DynamicStitcher;
class FrameTextureData;
class Stabilizer;
class StitchFusion;

struct ModelObjectSlot {
  std::shared_ptr<TextureRenderObject> object;
  std::shared_ptr<DynamicStitcher> stitcher;
  std::shared_ptr<StitchFusion> fusion;
};

namespace model_slot {

// The fisheye object for `type` on `stream`, with the slot's stitcher and fusion kept, made or
// dropped as the object asks, and handed to it. Null (E record) in a build without the fisheye
// objects.
std::shared_ptr<TextureRenderObject> CreateFisheyeObject(const RenderModelType& type,
                                                         bool stabilised, VideoStream stream,
                                                         Oryol::AppContext* context,
                                                         const std::shared_ptr<Stabilizer>& stab,
                                                         ModelObjectSlot& slot);
// Takes the slots' objects out of `group` and puts in new ones from `create`, the secondary
// stream's only when `withSecondary`; an object `create` cannot make leaves its slot empty.
void ReplaceObjects(Oryol::RenderObjectGroup& group, ModelObjectSlot& main,
                    ModelObjectSlot& secondary, bool withSecondary,
                    const std::function<std::shared_ptr<TextureRenderObject>(VideoStream)>& create);
// Drops the slots' stitchers when `to` needs a new one after `from`, and their fusions when the
// hardware-acceleration flags change.
void DropUnreusable(const RenderModelType& from, const RenderModelType& to, ModelObjectSlot& main,
                    ModelObjectSlot& secondary);
// Whether `to` needs a new stitcher after `from`.
bool IsNewStitcherRequired(const RenderModelType& from, const RenderModelType& to);
// Hands the stabiliser to the slot's stitcher, if it has one.
void SetStitcherStabilizer(ModelObjectSlot& slot, const std::shared_ptr<Stabilizer>& stab);
// The rotation state the object recorded when it last drew; the identity for other objects.
glm::quat RotationStateOf(TextureRenderObject* object);

// The sphere rotation of a spherical object; the identity for none or another object.
glm::mat4 SphereRotationOf(TextureRenderObject* object);
// To the slot's object when it is spherical.
void SetSphereRotation(ModelObjectSlot& slot, const glm::mat4& rotation);

// The address, or "null".
std::string AddressText(const void* p);
// Clones of the records without their side data, so that stitch and fusion maps are made again.
std::vector<std::shared_ptr<FrameTextureData>> CopiesWithoutSideData(
    const std::vector<std::shared_ptr<FrameTextureData>>& records);
// Whether the record's first sample comes from the built-in secondary stream (stream 1).
bool IsSecondaryStreamRecord(const std::shared_ptr<FrameTextureData>& record);

}  // namespace model_slot
}  // namespace zelrender
