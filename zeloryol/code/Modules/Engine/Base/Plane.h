// A plane as a unit normal and a distance along it: the points p with normal . p = distance.
#pragma once

#include <cmath>

#include <glm/vec3.hpp>

#include "Core/Assertion.h"

namespace Oryol {

template <class T>
class PlaneT {
 public:
  using vec3 = glm::vec<3, T, glm::defaultp>;

  // The plane a x + b y + c z = d, stored normalised.
  void Set(T a, T b, T c, T d) {
    const T length = std::sqrt(a * a + b * b + c * c);
    o_assert_msg(length != 0, "plane set, invalid parameters");
    normal = vec3(a, b, c) / length;
    distance = d / length;
  }
  // Positive on the side the normal points to.
  T SignedDistance(const vec3& p) const { return glm::dot(normal, p) - distance; }

  vec3 normal{0, 0, 0};
  T distance = 0;
};

using Plane = PlaneT<float>;

}  // namespace Oryol
