// A model drawn on a sphere seen by a camera under a camera controller. The render core reads
// only its controller; the sphere's own drawing belongs to the models that derive from it.
#pragma once

#include <memory>

#include "RenderModel/BaseCameraController.h"
#include "RenderModel/RenderModel.h"

namespace zelrender {

class SphereRenderModel : public RenderModel {
 public:
  SphereRenderModel(const RenderModelType& type,
                    const std::shared_ptr<BaseCameraController>& controller)
      : RenderModel(type), controller_(controller) {}

  const std::shared_ptr<BaseCameraController>& GetCameraController() const { return controller_; }

 private:
  std::shared_ptr<BaseCameraController> controller_;
};

}  // namespace zelrender
