// The fragment uniform block through which every render object tells its program how to
// sample the media texture, and the UV-transform matrices it is built from. The programs
// declare the same name, size, slot and layout hash.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace zelrender {

struct TexFormatParam {
  static constexpr uint32_t kLayoutHash = 0x9ad44a8d;
  static constexpr int kSlot = 0;

  // 0-3 UV transform, 4-7 colour-convert matrix (column order); 8: x chroma UV offset,
  // z, w box-filter size; 9: x, y texture width and height.
  glm::vec4 data[10] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                        {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                        {0, 0, 0, 0}, {0, 0, 0, 0}};
};
static_assert(sizeof(TexFormatParam) == 160, "the programs read ten vec4");

namespace uvmath {

// (u, v) -> (u, 1 - v).
glm::mat4 VerticalFlip();
// The rotation by `radians` about the picture centre (0.5, 0.5).
glm::mat4 RotationAboutCentre(float radians);
// Roll of a camera rotation (x, y, z, w), radians; +-pi/2 near the singularity.
float RollOf(float x, float y, float z, float w);

}  // namespace uvmath

}  // namespace zelrender
