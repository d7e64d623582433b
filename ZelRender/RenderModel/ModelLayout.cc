#include "RenderModel/ModelLayout.h"

namespace zelrender {

glm::vec4 ModelLayout::ResolveRenderFrame(const glm::vec4& viewport, float scale) const {
  glm::vec4 frame = normalized_ ? glm::vec4(rect_.x * viewport.z, rect_.y * viewport.w,
                                            rect_.z * viewport.z, rect_.w * viewport.w)
                                : rect_ * scale;
  frame.y = viewport.w - frame.y - frame.w;
  frame.x += viewport.x;
  frame.y += viewport.y;
  return frame;
}

}  // namespace zelrender
