/*
 * Computes the view matrix and the perspective and orthographic projections. A projection is
 * cached and rebuilt on request only while its dirty flag is set, so changing a field without
 * setting the flag leaves the old matrix in use. Matrices are indexed by column, then row.
 */
#include "Engine/Base/Camera.h"

#include <cmath>

#include <glm/matrix.hpp>

namespace Oryol {

glm::mat4 Camera::GetInverseWorldMatrix() { return glm::inverse(GetWorldMatrix()); }

PerspectiveCamera::PerspectiveCamera(float fov, float aspect, const std::string& name,
                                     const glm::vec3& upAxis)
    : Camera(name, upAxis), fov_(fov), aspect_(aspect) {}

// Zoom and y scale divide the tangent, not the angle: 90 degrees at zoom 2 gives 2 * atan(0.5),
// about 53 degrees.
float PerspectiveCamera::GetEffectFov() const {
  return 2.0f * std::atan2(std::tan(fov_ * 0.5f) / yScale_ / zoom_, 1.0f);
}

void PerspectiveCamera::CopyProjectionTo(PerspectiveCamera& other) const {
  other.fov_ = fov_;
  other.aspect_ = aspect_;
  other.near_ = near_;
  other.far_ = far_;
  other.zoom_ = zoom_;
  other.xScale_ = xScale_;
  other.yScale_ = yScale_;
  // The cached matrix isn't copied, so the other camera must rebuild it from the new values.
  other.projectionDirty_ = true;
}

glm::mat4 PerspectiveCamera::GetProjectionMatrix() {
  if (projectionDirty_) {
    // Half the height of the near plane: 0.01 for a near distance of 0.01 and 90 degrees at zoom
    // 1.
    const float t = float(double(near_) * std::tan(double(fov_) * 0.5) / double(zoom_));
    const float w = t * aspect_;
    const float left = -w / xScale_, right = w / xScale_;
    const float bottom = -t / yScale_, top = t / yScale_;
    glm::mat4 p(0.0f);
    p[0][0] = 2.0f * near_ / (right - left);
    p[1][1] = 2.0f * near_ / (top - bottom);
    // Left and right mirror each other, as do bottom and top, so both terms are 0.
    p[2][0] = (right + left) / (right - left);
    p[2][1] = (top + bottom) / (top - bottom);
    p[2][2] = -(far_ + near_) / (far_ - near_);
    p[2][3] = -1.0f;
    p[3][2] = -2.0f * far_ * near_ / (far_ - near_);
    projection_ = p;
    projectionDirty_ = false;
  }
  return projection_;
}

OrthographicCamera::OrthographicCamera() : Camera("OrthographicCamera", glm::vec3(0, 1, 0)) {}

glm::mat4 OrthographicCamera::GetProjectionMatrix() {
  if (projectionDirty_) {
    const float cx = (right_ + left_) / 2.0f;
    // Zoom shrinks the box around its centre: -1 to 1 at zoom 2 gives a half width of 0.5 and an x
    // scale of 2.
    const float hw = (right_ - left_) / (2.0f * zoom_);
    const float cy = (top_ + bottom_) / 2.0f;
    const float hh = (top_ - bottom_) / (2.0f * zoom_);
    glm::mat4 p(0.0f);
    p[0][0] = 2.0f / (2.0f * hw);
    p[1][1] = 2.0f / (2.0f * hh);
    p[2][2] = -2.0f / (far_ - near_);
    p[3][0] = -((cx + hw) + (cx - hw)) / (2.0f * hw);
    p[3][1] = -((cy + hh) + (cy - hh)) / (2.0f * hh);
    p[3][2] = -(far_ + near_) / (far_ - near_);
    p[3][3] = 1.0f;
    projection_ = p;
    projectionDirty_ = false;
  }
  return projection_;
}

}  // namespace Oryol
