// The six planes of a view-projection matrix, for point culling; a point on a plane is inside.
#pragma once

#include <glm/mat4x4.hpp>

#include "Engine/Base/Plane.h"

namespace Oryol {

// Each plane keeps its normal pointing inwards, so a point is inside when no signed distance is
// negative. Planes are in the space the matrix maps from.
template <class T>
class FrustumT {
 public:
  using vec3 = glm::vec<3, T, glm::defaultp>;
  using vec4 = glm::vec<4, T, glm::defaultp>;
  using mat4 = glm::mat<4, 4, T, glm::defaultp>;
  enum { Near = 0, Far, Left, Right, Top, Bottom, NumPlanes };

  FrustumT() = default;
  explicit FrustumT(const mat4& viewProjection) { Set(viewProjection); }

  // From clip = m * p, the test -w <= x <= w becomes row3 + row0 >= 0 and row3 - row0 >= 0; y and
  // z work alike.
  void Set(const mat4& m) {
    const vec4 r0 = row(m, 0), r1 = row(m, 1), r2 = row(m, 2), r3 = row(m, 3);
    set(Near, r3 + r2);
    set(Far, r3 - r2);
    set(Left, r3 + r0);
    set(Right, r3 - r0);
    set(Top, r3 - r1);
    set(Bottom, r3 + r1);
  }
  bool Contains(const vec3& p) const { return ContainsWithTolerance(p, T(0)); }
  // Set normalises each plane, so tolerance is a length in the units of p.
  bool ContainsWithTolerance(const vec3& p, T tolerance) const {
    for (const PlaneT<T>& plane : planes) {
      if (plane.SignedDistance(p) < -tolerance) return false;
    }
    return true;
  }

  PlaneT<T> planes[NumPlanes];

 private:
  static vec4 row(const mat4& m, int r) { return vec4(m[0][r], m[1][r], m[2][r], m[3][r]); }
  // PlaneT holds normal . p = distance, hence the sign change of w.
  void set(int index, const vec4& v) { planes[index].Set(v.x, v.y, v.z, -v.w); }
};

using Frustum = FrustumT<float>;

}  // namespace Oryol
