// Where a composite model's sub-model sits in the output: a rectangle with a top-left origin,
// either as fractions of the viewport or in points (scaled by the device pixel ratio).
#pragma once

#include <glm/vec4.hpp>

namespace zelrender {

class ModelLayout {
 public:
  ModelLayout() = default;
  ModelLayout(const glm::vec4& rect, bool normalized) : rect_(rect), normalized_(normalized) {}

  // The sub-model's rectangle inside the viewport, y flipped to bottom-up.
  glm::vec4 ResolveRenderFrame(const glm::vec4& viewport, float scale) const;

 private:
  glm::vec4 rect_{0.0f, 0.0f, 1.0f, 1.0f};
  bool normalized_ = true;
};

}  // namespace zelrender
