// The object slots' fisheye path: the fisheye object factory, with the stitcher and fusion the
// object asks for kept across rebuilds.
#include "Algo/DynamicStitcher.h"
#include "Algo/StitchFusion.h"
#include "RenderModel/Models/ModelObjectSlot.h"
#include "RenderModel/RenderModelUtil.h"
#include "RenderObject/Fisheye/FisheyeRenderObject.h"
#include "logging/llog.h"

namespace zelrender {
namespace model_slot {

std::shared_ptr<TextureRenderObject> CreateFisheyeObject(const RenderModelType& type,
                                                         bool stabilised, VideoStream stream,
                                                         Oryol::AppContext* context,
                                                         const std::shared_ptr<Stabilizer>& stab,
                                                         ModelObjectSlot& slot) {
  std::shared_ptr<FisheyeRenderObject> object =
      FisheyeRenderObject::CreateObject(type, stabilised, stream);
  // Returning before the slot is touched leaves its stitcher and fusion for a later object.
  if (!object) return nullptr;
  if (object->RequiresDynamicStitcher()) {
    // A kept stitcher is not compared with the type here; UpdateModel relies on DropUnreusable
    // having emptied the slot when the new type needs another one.
    if (slot.stitcher) {
      LLOG(I) << "use existing stitcher";
    } else {
      slot.stitcher = RenderModelUtil::CreateStitcher(type, context);
    }
  } else {
    slot.stitcher.reset();
  }
  if (object->IsImageFusionEnabled()) {
    if (slot.fusion) {
      LLOG(I) << "use existing fusion instance";
    } else {
      // The flags are fixed when the fusion is made, which is why DropUnreusable clears it when
      // they change.
      slot.fusion = std::make_shared<StitchFusion>(type.GetHWAccelFlags());
    }
  } else {
    slot.fusion.reset();
  }
  // A reused stitcher may still hold the stabiliser and vertex preference of the previous type, so
  // both are set on each build.
  if (slot.stitcher) {
    slot.stitcher->SetStabilizer(stab);
    slot.stitcher->SetEnableStillvane(type.GetPreferDynamicVertex());
  }
  // The object shares ownership with the slot, so removing the object later does not destroy
  // either helper. Both are null when the object did not ask for them.
  object->dynamicStitcher_ = slot.stitcher;
  object->stitchFusion_ = slot.fusion;
  return object;
}

bool IsNewStitcherRequired(const RenderModelType& from, const RenderModelType& to) {
  return RenderModelUtil::IsNewStitcherRequired(from, to);
}

void SetStitcherStabilizer(ModelObjectSlot& slot, const std::shared_ptr<Stabilizer>& stab) {
  if (slot.stitcher) slot.stitcher->SetStabilizer(stab);
}

}  // namespace model_slot
}  // namespace zelrender
