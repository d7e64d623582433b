// zelrender::BaseCameraController: the state of the perspective camera that looks at 360-degree
// content from a sphere's centre (or from outside it): the user's yaw, pitch, roll and distance,
// the projection, the footage camera's default facing F and the gyro orientation G of the
// current frame. Once per frame the render thread calls UpdateFrame and ApplyToCamera; other
// threads group their changes under LockAuto. The controller's lock is always taken before the
// gyro filter's.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <memory>
#include <mutex>

#include "av_toolbox/MediaPosition.h"

namespace Oryol {
class PerspectiveCamera;
}

namespace zelrender {

class GyroFilter;

struct CameraTransform {
  CameraTransform(float yaw_, float pitch_, float roll_, float distance_)
      : yaw(yaw_), pitch(pitch_), roll(roll_), distance(distance_) {}
  float yaw;       // radians
  float pitch;     // radians
  float roll;      // radians
  float distance;  // from the sphere centre along the camera's own z axis
};

struct CameraProjection {
  CameraProjection(float fov_, float aspect_, float near_, float far_, float zoom_,
                   float xScale_, float yScale_)
      : fov(fov_), aspect(aspect_), near(near_), far(far_), zoom(zoom_), xScale(xScale_),
        yScale(yScale_) {}
  // The perspective frustum after zoom and scales.
  glm::mat4 ToMat() const;

  float fov;     // vertical, radians
  float aspect;  // width / height
  float near;
  float far;
  float zoom;
  float xScale;
  float yScale;
};

class BaseCameraController {
 public:
  using Lock = std::unique_lock<std::recursive_mutex>;

  BaseCameraController();
  virtual ~BaseCameraController();

  BaseCameraController(const BaseCameraController&) = delete;
  BaseCameraController& operator=(const BaseCameraController&) = delete;

  // Already locked; hold it around a group of changes.
  Lock LockAuto() const;

  float GetYaw() const;
  float GetPitch() const;
  float GetRoll() const;
  // Above 1 the camera is outside the sphere. Virtual for the render core's test doubles.
  virtual float GetDistance() const;
  float GetAspect() const;
  float GetFov() const;
  float GetHorizontalAngle() const { return GetYaw(); }
  float GetVerticalAngle() const { return GetPitch(); }
  CameraTransform GetTransformState() const;
  CameraProjection GetProjection() const;

  void SetTransformState(const CameraTransform& state);
  void SetYaw(float yaw);
  void SetPitch(float pitch);
  void SetRoll(float roll);
  void MoveHorizontal(float d);
  void MoveVertical(float d);
  void SetDistance(float distance);
  void SetAspect(float aspect);
  void SetFov(float fov);

  // F, written by the sphere model; it refreshes nothing by itself.
  void SetFacingRotation(const glm::quat& facing);
  glm::quat GetFacingRotation() const;
  glm::quat GetGyroOrientation() const;
  void SetGyroFilter(const std::shared_ptr<GyroFilter>& filter);
  std::shared_ptr<GyroFilter> GetGyroFilter() const;
  vlm::IdxTimed GetLastFramePosition() const;

  // The per-frame gyro step for the frame at `position`.
  void UpdateFrame(const vlm::IdxTimed& position);
  // The caller holds the gyro filter's lock (and, if the filter may be replaced meanwhile, the
  // controller's, taken first).
  bool IsGyroFilterTrackOrientation(const std::unique_lock<std::recursive_mutex>& filterLock);
  bool UsingBuggyOldDirectional();
  void RefreshBuggyRotation();
  glm::quat GetCameraRotation();
  // Rotation times the translation by (0, 0, distance): camera to world.
  glm::mat4 GetCameraMatrix();
  void ApplyToCamera(Oryol::PerspectiveCamera& camera);

  // Normalised view point (0 to 1, y down) to and from a direction on the unit sphere.
  virtual bool ScreenToSpherePoint(const glm::vec2& point, glm::vec3& direction) const;
  bool SphereToScreenPoint(const glm::vec3& direction, glm::vec2& point) const;

 private:
  bool UsingBuggyOldDirectionalLocked() const;
  glm::quat CameraRotationLocked() const;
  glm::mat4 CameraMatrixLocked() const;
  void WarnIfNoFrameYet(const char* what);

  glm::quat facing_{1.0f, 0.0f, 0.0f, 0.0f};
  vlm::IdxTimed lastPosition_{-1, -1.0};
  CameraTransform transform_{0.0f, 0.0f, 0.0f, 0.0f};
  float syncedYaw_ = 0.0f;
  float syncedPitch_ = 0.0f;
  vlm::IdxTimed syncedPosition_{-1, -1.0};
  CameraProjection projection_{1.658063f, 1.0f, 0.01f, 2000.0f, 1.0f, 1.0f, 1.0f};
  glm::quat gyro_{1.0f, 0.0f, 0.0f, 0.0f};
  mutable std::recursive_mutex mutex_;
  std::shared_ptr<GyroFilter> gyroFilter_;
  glm::quat buggyRotation_{1.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace zelrender
