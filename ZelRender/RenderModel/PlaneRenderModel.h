// A model that shows the first texture of its current frame records on a flat quad covering
// the content viewport, through the quad graphics. Render thread only.
#pragma once

#include "RenderModel/RenderModel.h"

namespace zelrender {

class PlaneRenderModel : public RenderModel {
 public:
  explicit PlaneRenderModel(const RenderModelType& type);

 protected:
  int RequiredTextureCount(VideoStream stream) const override {
    (void)stream;
    return 1;
  }
};

}  // namespace zelrender
