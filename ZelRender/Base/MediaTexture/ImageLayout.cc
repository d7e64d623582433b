/*
 * Builds matrices for (u, v, 1): the plane ones shrink the full range into one half of the
 * picture, the fisheye ones stretch a half to the full range.
 */
#include "MediaTexture/ImageLayout.h"

namespace zelrender {

glm::mat3 ImageLayout::ResolvePlaneUVTransform() const {
  glm::mat3 m(1.0f);
  switch (value_) {
    case LeftHalf:
      m[0][0] = 0.5f;
      break;
    case RightHalf:
      m[0][0] = 0.5f;
      m[2][0] = 0.5f;
      break;
    case TopHalf:
      m[1][1] = 0.5f;
      break;
    case BottomHalf:
      m[1][1] = 0.5f;
      m[2][1] = 0.5f;
      break;
    default:
      break;
  }
  return m;
}

glm::mat3 ImageLayout::ResolveFisheyeUVTransform(size_t lensIndex, bool mirrored) const {
  glm::mat3 m(1.0f);
  if (value_ == SideBySideFisheye) {
    m[0] = glm::vec3(2.0f, 0.0f, 0.0f);
    if (lensIndex == 1) m[2] = glm::vec3(-1.0f, 0.0f, 1.0f);
  }
  if (mirrored) {
    if (lensIndex == 0 || lensIndex == 1) {
      const float s = lensIndex == 0 ? 0.5f : 1.5f;
      // Needs m[0] before its sign flips. Side by side, lens 0 gets 1 - 2u and lens 1 gets 2 - 2u,
      // so each half runs from 1 down to 0.
      m[2] += m[0] * s;
    }
    m[0] = -m[0];
  }
  return m;
}

}  // namespace zelrender
