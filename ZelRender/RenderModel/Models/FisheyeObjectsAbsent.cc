// The object slots in a build without the fisheye render objects: fisheye model types get no
// object, so the models draw nothing for them.
#include "RenderModel/Models/ModelObjectSlot.h"
#include "logging/llog.h"

namespace zelrender {
namespace model_slot {

std::shared_ptr<TextureRenderObject> CreateFisheyeObject(const RenderModelType& type, bool,
                                                         VideoStream, Oryol::AppContext*,
                                                         const std::shared_ptr<Stabilizer>&,
                                                         ModelObjectSlot&) {
  LLOG(E) << "no fisheye render objects in this build, type: " << type.ToString();
  return nullptr;
}

bool IsNewStitcherRequired(const RenderModelType&, const RenderModelType&) { return false; }

void SetStitcherStabilizer(ModelObjectSlot&, const std::shared_ptr<Stabilizer>&) {}

}  // namespace model_slot
}  // namespace zelrender
