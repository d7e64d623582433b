// Cameras are scene nodes with a projection (OpenGL conventions: clip depth -1 to 1, looking
// down -z); the view matrix is the inverse of the camera's world matrix. Render thread.
#pragma once

#include <string>

#include <glm/mat4x4.hpp>

#include "Engine/Base/Object3D.h"

namespace Oryol {

class Camera : public Object3D {
 public:
  Camera(const std::string& name, const glm::vec3& upAxis) : Object3D(name, upAxis) {}

  bool IsCamera() override { return true; }
  virtual glm::mat4 GetProjectionMatrix() = 0;
  // The view matrix.
  glm::mat4 GetInverseWorldMatrix();
};

class PerspectiveCamera : public Camera {
 public:
  // fov: vertical, in radians; aspect: width / height.
  PerspectiveCamera(float fov, float aspect, const std::string& name, const glm::vec3& upAxis);

  void SetFov(float v) { set(fov_, v); }
  void SetAspect(float v) { set(aspect_, v); }
  void SetNear(float v) { set(near_, v); }
  void SetFar(float v) { set(far_, v); }
  // Above 1 narrows the view.
  void SetZoom(float v) { set(zoom_, v); }
  // Stretch the picture along one axis.
  void SetXScale(float v) { set(xScale_, v); }
  void SetYScale(float v) { set(yScale_, v); }
  float GetFov() const { return fov_; }
  float GetAspect() const { return aspect_; }
  float GetNear() const { return near_; }
  float GetFar() const { return far_; }
  float GetZoom() const { return zoom_; }
  float GetXScale() const { return xScale_; }
  float GetYScale() const { return yScale_; }

  // The vertical angle actually shown, after zoom and y scale.
  float GetEffectFov() const;
  void CopyProjectionTo(PerspectiveCamera& other) const;
  // Recomputed only after a change.
  glm::mat4 GetProjectionMatrix() override;

 private:
  void set(float& field, float v) {
    field = v;
    projectionDirty_ = true;
  }
  float fov_;
  float aspect_;
  float near_ = 0.01f;
  float far_ = 2000.0f;
  float zoom_ = 1.0f;
  float xScale_ = 1.0f;
  float yScale_ = 1.0f;
  glm::mat4 projection_{1.0f};
  bool projectionDirty_ = true;
};

class OrthographicCamera : public Camera {
 public:
  OrthographicCamera();

  float GetZoom() const { return zoom_; }
  float GetLeft() const { return left_; }
  float GetRight() const { return right_; }
  float GetTop() const { return top_; }
  float GetBottom() const { return bottom_; }
  // Recomputed only while projectionDirty_ is set.
  glm::mat4 GetProjectionMatrix() override;

  // Written directly by their users, who then set projectionDirty_.
  float zoom_ = 1.0f;
  float left_ = -1.0f;
  float right_ = 1.0f;
  float top_ = 1.0f;
  float bottom_ = -1.0f;
  float near_ = 0.1f;
  float far_ = 2000.0f;
  bool projectionDirty_ = true;

 private:
  glm::mat4 projection_{1.0f};
};

}  // namespace Oryol
