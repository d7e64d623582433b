// zelrender::ProjectionUtil: between a normalised view point (x 0 ... 1 left to right, y 0 ... 1
// top to bottom) and a point on the unit sphere at the origin, for a camera matrix (camera to
// world: rotation in the upper 3 x 3, position in the fourth column; the camera looks along
// -z), a vertical field of view (radians) and an aspect ratio (width / height). No state: any
// thread.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace zelrender {
namespace ProjectionUtil {

// The far intersection of the view ray with the sphere (the near one of a camera inside it
// looking away from the centre); false when the ray misses or the camera outside looks away.
bool ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& spherePos,
                          const glm::mat4& cameraMatrix, float fov, float aspect);
// False, without writing, for a point behind the camera or past its depth range; otherwise
// writes the view point and answers whether it lies inside the view.
bool SpherePosToViewPoint(const glm::vec3& spherePos, glm::vec2& viewPoint,
                          const glm::mat4& cameraMatrix, float fov, float aspect);

}  // namespace ProjectionUtil
}  // namespace zelrender
