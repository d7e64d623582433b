// Where a composite model's sub-model sits in its frame: an anchor and four dimensions, each a
// fraction of the frame (relative) or a pixel count scaled by the device pixel ratio.
#pragma once

#include <cstdint>
#include <glm/vec4.hpp>

namespace zelrender {

class ModelLayout {
 public:
  struct Dimension {
    int32_t relative = 1;  // non-zero: a fraction of the frame's size
    union {
      float fraction;
      int32_t pixels;
    };
    static Dimension Relative(float f) {
      Dimension d;
      d.relative = 1;
      d.fraction = f;
      return d;
    }
    static Dimension Absolute(int32_t p) {
      Dimension d;
      d.relative = 0;
      d.pixels = p;
      return d;
    }
    Dimension() : fraction(0.0f) {}
  };

  // The whole frame.
  ModelLayout();
  // A top-left rectangle (x, y, width, height): fractions when `normalized`, else pixels.
  ModelLayout(const glm::vec4& rect, bool normalized);

  // (x, y, width, height) inside `frame` (only its size is read), y measured down from the top.
  glm::vec4 ResolveInputFrame(const glm::vec4& frame, float scale) const;
  // ResolveInputFrame with y counted from the bottom.
  glm::vec4 ResolveRenderFrame(const glm::vec4& frame, float scale) const;

  int32_t anchor = 0;  // 0 top-left corner, 1 centre, else the corner is (0, 0)
  Dimension x, y, width, height;
};

}  // namespace zelrender
