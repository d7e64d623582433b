// What a render model shows: the type codes of the model description. Only the category is
// read by the render core.
#pragma once

namespace zelrender {

class RenderModelType {
 public:
  enum Type : int {
    NONE = 0,
    SPHERE = 2,
    SPHERE_LITTLE_PLANET = 3,
    SPHERE_CRYSTAL_BALL = 4,
    PLANE_EQUI = 11,
    PLANE_FLAT = 12,
    PLANE_DUAL = 13,
    PLANE = 20,
  };
  enum Category : int { CATEGORY_NONE = 0, CATEGORY_SPHERE = 1, CATEGORY_PLANE = 2 };

  RenderModelType() = default;
  explicit RenderModelType(int type) : type(type) {}

  // 1 for the sphere types (2, 3, 4), 2 for the plane types (11, 12, 13), 0 otherwise.
  int GetCategory() const {
    if (type >= SPHERE && type <= SPHERE_CRYSTAL_BALL) return CATEGORY_SPHERE;
    if (type >= PLANE_EQUI && type <= PLANE_DUAL) return CATEGORY_PLANE;
    return CATEGORY_NONE;
  }

  int type = NONE;
};

}  // namespace zelrender
