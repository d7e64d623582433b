// Rotation conversions shared by the render models and objects: the quaternion of a rotation
// matrix and the matrix of a quaternion. Quaternions are glm's (x, y, z, w) Hamilton products.
#pragma once

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

namespace zelrender {

// The quaternion of the upper 3x3 of m (column-major, m[c][r]), by the four-case method: the
// largest of 4w^2-1, 4x^2-1, 4y^2-1, 4z^2-1 decides, ties keep the earlier candidate, so the
// division is by the biggest component and stays well conditioned.
template <typename M>
glm::quat QuatFromRotationMatrix(const M& m) {
  const float m00 = m[0][0], m11 = m[1][1], m22 = m[2][2];
  const float fw = m00 + m11 + m22;
  const float fx = m00 - m11 - m22;
  const float fy = m11 - m00 - m22;
  const float fz = m22 - m00 - m11;
  int biggest = 0;
  float value = fw;
  if (fx > value) value = fx, biggest = 1;
  if (fy > value) value = fy, biggest = 2;
  if (fz > value) value = fz, biggest = 3;
  const float big = std::sqrt(value + 1.0f) * 0.5f;
  const float mult = 0.25f / big;
  // Element (row r, column c) is m[c][r].
  switch (biggest) {
    case 0:
      return glm::quat(big, (m[1][2] - m[2][1]) * mult, (m[2][0] - m[0][2]) * mult,
                       (m[0][1] - m[1][0]) * mult);
    case 1:
      return glm::quat((m[1][2] - m[2][1]) * mult, big, (m[0][1] + m[1][0]) * mult,
                       (m[2][0] + m[0][2]) * mult);
    case 2:
      return glm::quat((m[2][0] - m[0][2]) * mult, (m[0][1] + m[1][0]) * mult, big,
                       (m[1][2] + m[2][1]) * mult);
    default:
      return glm::quat((m[0][1] - m[1][0]) * mult, (m[2][0] + m[0][2]) * mult,
                       (m[1][2] + m[2][1]) * mult, big);
  }
}

// The 4x4 rotation of q, taken as a unit quaternion.
inline glm::mat4 RotationMatrixOf(const glm::quat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  glm::mat4 r(1.0f);
  r[0] = glm::vec4(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0);
  r[1] = glm::vec4(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0);
  r[2] = glm::vec4(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0);
  return r;
}

// The conjugate over the squared norm: the inverse of any non-zero quaternion.
inline glm::quat InverseOf(const glm::quat& q) {
  const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  return glm::quat(q.w / n, -q.x / n, -q.y / n, -q.z / n);
}

}  // namespace zelrender
