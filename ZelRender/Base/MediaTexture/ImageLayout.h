// How the lens pictures lie in a decoded frame, and the 3x3 texture-coordinate transforms
// (column-major, applied to (u, v, 1)) the plane and fisheye render objects use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <glm/mat3x3.hpp>

namespace zelrender {

class ImageLayout {
 public:
  enum Value : uint8_t {
    Single = 0,
    Layout1 = 1,  // given its meaning by the render models
    SideBySideFisheye = 2,
    LeftHalf = 3,
    RightHalf = 4,
    TopHalf = 5,     // first half in v
    BottomHalf = 6,  // second half in v
  };

  constexpr ImageLayout(Value value = Single) : value_(value) {}  // NOLINT: a value type

  Value GetValue() const { return value_; }
  bool operator==(Value v) const { return value_ == v; }
  bool operator!=(Value v) const { return value_ != v; }
  bool operator==(const ImageLayout& o) const { return value_ == o.value_; }
  bool operator!=(const ImageLayout& o) const { return value_ != o.value_; }

  glm::mat3 ResolvePlaneUVTransform() const;
  glm::mat3 ResolveFisheyeUVTransform(size_t lensIndex, bool mirrored) const;

 private:
  Value value_;
};

}  // namespace zelrender
