// The camera control of a sphere model, as far as the render core asks it: how far the camera
// is from the sphere's centre and where a screen point meets the sphere.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace zelrender {

class BaseCameraController {
 public:
  virtual ~BaseCameraController() = default;
  // Above 1 the camera is outside the sphere.
  virtual float GetDistance() const = 0;
  // Normalised screen point (0 to 1 across the view); true with the hit point when it meets
  // the sphere.
  virtual bool ScreenToSpherePoint(const glm::vec2& point, glm::vec3& hit) const = 0;
};

}  // namespace zelrender
