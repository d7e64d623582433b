/*
 * Casts a view point onto the unit sphere and projects a sphere point back into the view. Both
 * directions use the same camera matrix, vertical field of view and aspect ratio.
 */
#include "RenderModel/ProjectionUtil.h"

#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>

namespace zelrender {
namespace ProjectionUtil {

bool ViewPointToSpherePos(const glm::vec2& viewPoint, glm::vec3& spherePos,
                          const glm::mat4& cameraMatrix, float fov, float aspect) {
  // Places an image plane of height 1 where it spans the field of view: at 90 degrees tan is 1, so
  // the plane lies at z = -0.5.
  const float k = -0.5f / std::tan(fov / 2.0f);
  const float cx = (viewPoint.x - 0.5f) * aspect;
  const float cy = 0.5f - viewPoint.y;
  const glm::vec3 u = glm::normalize(glm::mat3(cameraMatrix) * glm::vec3(cx, cy, k));
  const glm::vec3 o(cameraMatrix[3]);
  // Signed distance along the ray to its point nearest the sphere's centre; negative means the
  // centre lies behind the camera.
  const float a = glm::dot(u, -o);
  const glm::vec3 c = o + u * (a / glm::dot(u, u));
  const float d = glm::length(c);
  const float e = glm::length(o - c);
  glm::vec3 result;
  if (a < 0.0f) {
    const float lengthO = glm::length(o);
    if (lengthO > 1.0f) return false;
    result = lengthO == 1.0f ? o : o + u * (std::sqrt(1.0f - d * d) - e);
  } else {
    if (d > 1.0f) return false;
    // Half the chord is sqrt(1 - d * d). With the camera at the origin d and e are 0, so the
    // result is u itself.
    result = o + u * (e + std::sqrt(1.0f - d * d));
  }
  spherePos = result;
  return true;
}

bool SpherePosToViewPoint(const glm::vec3& spherePos, glm::vec2& viewPoint,
                          const glm::mat4& cameraMatrix, float fov, float aspect) {
  const glm::vec4 e = glm::inverse(cameraMatrix) * glm::vec4(spherePos, 1.0f);
  const glm::mat4 projection = glm::perspective(fov, aspect, 0.01f, 2000.0f);
  const glm::vec4 clip = projection * e;
  const float depth = clip.z / clip.w;
  if (depth < 0.0f || depth > 1.0f) return false;
  viewPoint = glm::vec2((clip.x / clip.w + 1.0f) / 2.0f, (1.0f - clip.y / clip.w) / 2.0f);
  return viewPoint.x >= 0.0f && viewPoint.x <= 1.0f && viewPoint.y >= 0.0f &&
         viewPoint.y <= 1.0f;
}

}  // namespace ProjectionUtil
}  // namespace zelrender
