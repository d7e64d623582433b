/*
 * Turns four dimensions, each a fraction or a pixel count, into a rectangle for a given frame
 * size, and for rendering flips that rectangle so y counts from the bottom.
 */
#include "RenderModel/ModelLayout.h"

#include <algorithm>
#include <cmath>

namespace zelrender {

namespace {

// Pixel values are rounded to the nearest integer, halves away from zero: 10.5 becomes 11.
ModelLayout::Dimension Of(float v, bool normalized) {
  return normalized ? ModelLayout::Dimension::Relative(v)
                    : ModelLayout::Dimension::Absolute(static_cast<int32_t>(std::lround(v)));
}

float Position(const ModelLayout::Dimension& d, float size, float scale) {
  return d.relative ? d.fraction * size : static_cast<float>(d.pixels) * scale;
}

// A relative size is at least one pixel; an absolute one is taken as given.
float Size(const ModelLayout::Dimension& d, float size, float scale) {
  return d.relative ? std::max(1.0f, d.fraction * size) : static_cast<float>(d.pixels) * scale;
}

}  // namespace

ModelLayout::ModelLayout() : ModelLayout(glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), true) {}

ModelLayout::ModelLayout(const glm::vec4& rect, bool normalized)
    : x(Of(rect.x, normalized)),
      y(Of(rect.y, normalized)),
      width(Of(rect.z, normalized)),
      height(Of(rect.w, normalized)) {}

glm::vec4 ModelLayout::ResolveInputFrame(const glm::vec4& frame, float scale) const {
  const float w = Size(width, frame.z, scale);
  const float h = Size(height, frame.w, scale);
  float px = Position(x, frame.z, scale);
  float py = Position(y, frame.w, scale);
  // The centre anchor needs the resolved size: x 0.5 and width 0.25 of a 1000-pixel frame give 500
  // - 125 = 375.
  if (anchor == 1) {
    px = static_cast<float>(double(px) - double(w) * 0.5);
    py = static_cast<float>(double(py) - double(h) * 0.5);
  } else if (anchor != 0) {
    px = py = 0.0f;
  }
  return glm::vec4(px, py, w, h);
}

glm::vec4 ModelLayout::ResolveRenderFrame(const glm::vec4& frame, float scale) const {
  glm::vec4 r = ResolveInputFrame(frame, scale);
  // In a frame 100 high, top 10 and height 30 give 100 - 10 - 30 = 60.
  r.y = frame.w - r.y - r.w;
  return r;
}

}  // namespace zelrender
