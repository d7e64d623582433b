/*
 * Combines the user's angles, the facing and the gyro orientation into one camera-to-world matrix
 * for the render camera and the point conversions. UpdateFrame gets a frame's orientation in one
 * of two ways: a filter that tracks the camera is sent the user's turns and returns new yaw and
 * pitch, while another filter supplies gyro_. A cached rotation, refreshed when its inputs change
 * through the angle setters or gyro_, is read only in the old directional mode. The mutex is
 * recursive, so methods can lock again under LockAuto; those ending in Locked expect it to be
 * held.
 */
#include "RenderModel/BaseCameraController.h"

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "Engine/Base/Camera.h"
#include "RenderModel/ProjectionUtil.h"
#include "Stabilization/Stabilizer/GyroFilter.h"
#include "Stabilization/Stabilizer/Stabilizer.h"
#include "Util/OffsetUtil.h"
#include "logging/llog.h"

namespace zelrender {
namespace {

const glm::vec3 kAxisX(1.0f, 0.0f, 0.0f);
const glm::vec3 kAxisY(0.0f, 1.0f, 0.0f);
const glm::vec3 kAxisZ(0.0f, 0.0f, 1.0f);

glm::quat Rot(float angle, const glm::vec3& axis) { return glm::angleAxis(angle, axis); }

// pts -1: no frame seen yet.
bool NoFrameYet(const vlm::IdxTimed& p) { return std::fabs(p.time_ms + 1.0) < 1e-5; }

}  // namespace

glm::mat4 CameraProjection::ToMat() const {
  // zoom and yScale divide the half-height, zoom and xScale the half-width, so larger values
  // magnify. With fov at 90 degrees, zoom 2 and yScale 1, top is near / 2 and m[1][1] is 2. near
  // and far must differ, and zoom and the scales must not be zero.
  const float top = std::tan(fov / 2.0f) * near / zoom;
  const float right = top * aspect / xScale;
  const float left = -right;
  const float bottom = -top / yScale;
  const float topScaled = top / yScale;
  glm::mat4 m(0.0f);
  m[0][0] = 2.0f * near / (right - left);
  m[1][1] = 2.0f * near / (topScaled - bottom);
  // glm indexes the column first: m[2][3] = -1 puts -z into w, and depth runs from -1 at near to 1
  // at far.
  m[2][2] = -(far + near) / (far - near);
  m[2][3] = -1.0f;
  m[3][2] = -2.0f * far * near / (far - near);
  return m;
}

BaseCameraController::BaseCameraController() = default;
BaseCameraController::~BaseCameraController() = default;

BaseCameraController::Lock BaseCameraController::LockAuto() const { return Lock(mutex_); }

float BaseCameraController::GetYaw() const {
  Lock lock(mutex_);
  return transform_.yaw;
}

float BaseCameraController::GetPitch() const {
  Lock lock(mutex_);
  return transform_.pitch;
}

float BaseCameraController::GetRoll() const {
  Lock lock(mutex_);
  return transform_.roll;
}

float BaseCameraController::GetDistance() const {
  Lock lock(mutex_);
  return transform_.distance;
}

float BaseCameraController::GetAspect() const {
  Lock lock(mutex_);
  return projection_.aspect;
}

float BaseCameraController::GetFov() const {
  Lock lock(mutex_);
  return projection_.fov;
}

CameraTransform BaseCameraController::GetTransformState() const {
  Lock lock(mutex_);
  return transform_;
}

CameraProjection BaseCameraController::GetProjection() const {
  Lock lock(mutex_);
  return projection_;
}

void BaseCameraController::SetTransformState(const CameraTransform& state) {
  Lock lock(mutex_);
  transform_ = state;
  RefreshBuggyRotation();
}

// Logs only; the setter still stores its value. The caller holds mutex_, so taking the filter's
// lock here keeps the lock order. Before the first frame there is no position to tie a turn to,
// and UpdateFrame applies it at whichever frame comes first.
void BaseCameraController::WarnIfNoFrameYet(const char* what) {
  std::shared_ptr<GyroFilter> filter = gyroFilter_;
  if (!filter) return;
  GyroFilter::Lock filterLock(filter->mutex);
  if (NoFrameYet(lastPosition_) && filter->SupportTrackCameraOrientation(filterLock)) {
    LLOG(W) << "set " << what
            << " without frame timestamp given, this may cause camera rotation unexpected";
  }
}

void BaseCameraController::SetYaw(float yaw) {
  Lock lock(mutex_);
  WarnIfNoFrameYet("yaw");
  transform_.yaw = yaw;
  RefreshBuggyRotation();
}

void BaseCameraController::SetPitch(float pitch) {
  Lock lock(mutex_);
  WarnIfNoFrameYet("pitch");
  transform_.pitch = pitch;
  RefreshBuggyRotation();
}

void BaseCameraController::SetRoll(float roll) {
  Lock lock(mutex_);
  transform_.roll = roll;
  RefreshBuggyRotation();
}

void BaseCameraController::MoveHorizontal(float d) {
  Lock lock(mutex_);
  transform_.yaw += d;
  RefreshBuggyRotation();
}

void BaseCameraController::MoveVertical(float d) {
  Lock lock(mutex_);
  transform_.pitch += d;
  RefreshBuggyRotation();
}

void BaseCameraController::SetDistance(float distance) {
  Lock lock(mutex_);
  // Needs no refresh: distance enters only through the translation in CameraMatrixLocked.
  transform_.distance = distance;
}

void BaseCameraController::SetAspect(float aspect) {
  Lock lock(mutex_);
  projection_.aspect = aspect;
}

void BaseCameraController::SetFov(float fov) {
  Lock lock(mutex_);
  projection_.fov = fov;
}

void BaseCameraController::SetFacingRotation(const glm::quat& facing) {
  Lock lock(mutex_);
  facing_ = facing;
}

glm::quat BaseCameraController::GetFacingRotation() const {
  Lock lock(mutex_);
  return facing_;
}

glm::quat BaseCameraController::GetGyroOrientation() const {
  Lock lock(mutex_);
  return gyro_;
}

void BaseCameraController::SetGyroFilter(const std::shared_ptr<GyroFilter>& filter) {
  Lock lock(mutex_);
  gyroFilter_ = filter;
}

std::shared_ptr<GyroFilter> BaseCameraController::GetGyroFilter() const {
  Lock lock(mutex_);
  return gyroFilter_;
}

vlm::IdxTimed BaseCameraController::GetLastFramePosition() const {
  Lock lock(mutex_);
  return lastPosition_;
}

void BaseCameraController::UpdateFrame(const vlm::IdxTimed& t) {
  // The GUI turns the camera under LockAuto meanwhile: controller first, then the filter.
  Lock lock(mutex_);
  std::shared_ptr<GyroFilter> filter = gyroFilter_;
  if (!filter) {
    LLOG(E) << "update frame, but no filter set yet";
    return;
  }
  GyroFilter::Lock filterLock(filter->mutex);
  const double gyroTime = filter->VideoTimeToGyroTimeS(t);
  if (filter->SupportTrackCameraOrientation(filterLock)) {
    // In this mode yaw and pitch carry the filter's orientation; a gyro_ left from the other mode
    // would be applied on top of them.
    gyro_ = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    // Detects a turn since the last read-back: with syncedYaw_ at 1.00, a yaw of 1.05 is sent to
    // the filter, one of 1.005 is not. The position test catches frames that went through the
    // other branch, which moves lastPosition_ but not syncedPosition_.
    if (std::fabs(syncedYaw_ - transform_.yaw) > 0.01f ||
        std::fabs(syncedPitch_ - transform_.pitch) > 0.01f ||
        std::fabs(syncedPosition_.time_ms - lastPosition_.time_ms) > 0.1) {
      // The turn was made on top of the last frame, so it is entered at that frame's time; at the
      // first frame only t exists.
      const vlm::IdxTimed at = NoFrameYet(lastPosition_) ? t : lastPosition_;
      const double atGyroTime = filter->VideoTimeToGyroTimeS(at);
      // The filter's pitch has the opposite sign, so it is negated here and again on the way back:
      // 0.2 goes in as -0.2.
      filter->UpdateCameraTrackOrientation(atGyroTime, transform_.yaw, -transform_.pitch,
                                           filterLock);
      LLOG(I) << "reset euler angle, frame segment: " << at.segment_index
              << " pts: " << at.time_ms << "ms, gyro time: " << atGyroTime << "s";
    }
    double a = 0.0, b = 0.0;
    if (filter->GetCameraTrackOrientation(gyroTime, &a, &b, filterLock)) {
      // Values and synced copies are stored together, so the next call sees no turn of the user's.
      // On failure none of them change, and a pending turn is sent again next time.
      transform_.yaw = static_cast<float>(a);
      transform_.pitch = static_cast<float>(-b);
      lastPosition_ = t;
      syncedYaw_ = transform_.yaw;
      syncedPitch_ = transform_.pitch;
      syncedPosition_ = t;
    } else {
      LLOG(E) << "failed get angle from filter, gyro time: " << gyroTime
              << " (segment: " << t.segment_index << ", pts: " << t.time_ms << ") ms";
    }
    return;
  }
  const Eigen::Quaterniond q = filter->GetOrient(gyroTime);
  gyro_ = Stabilizer::QuatFromWendrellib(
      glm::quat(static_cast<float>(q.w()), static_cast<float>(q.x()), static_cast<float>(q.y()),
                static_cast<float>(q.z())));
  lastPosition_ = t;
  // gyro_ is an input of the cached rotation, so the refresh has to follow its assignment.
  RefreshBuggyRotation();
}

bool BaseCameraController::IsGyroFilterTrackOrientation(
    const std::unique_lock<std::recursive_mutex>& filterLock) {
  // No controller lock here: it would be taken after the filter's, against the order.
  if (!gyroFilter_) return false;
  return gyroFilter_->SupportTrackCameraOrientation(filterLock);
}

bool BaseCameraController::UsingBuggyOldDirectional() {
  Lock lock(mutex_);
  return UsingBuggyOldDirectionalLocked();
}

bool BaseCameraController::UsingBuggyOldDirectionalLocked() const {
  std::shared_ptr<GyroFilter> filter = gyroFilter_;
  if (!filter) return false;
  GyroFilter::Lock filterLock(filter->mutex);
  // gyro_.w is 1 for the identity, which is also the value before the first frame and in tracking
  // mode, so the old mode needs a real gyro rotation.
  return OffsetUtil::GetLensCount(filter->GetLensOffset(filterLock)) == 2 && gyro_.w != 1.0f &&
         !filter->SupportTrackCameraOrientation(filterLock) &&
         filter->GetStabType(filterLock) == vlm::Stabilizer::kFullDirectional;
}

void BaseCameraController::RefreshBuggyRotation() {
  Lock lock(mutex_);
  if (!UsingBuggyOldDirectionalLocked()) return;
  // The gyro rotation seen from the facing frame, followed by the user's yaw and pitch.
  // CameraRotationLocked puts facing_ back in front.
  const glm::quat m = glm::inverse(facing_) * gyro_ * facing_ * Rot(transform_.yaw, kAxisY) *
                      Rot(transform_.pitch, kAxisX);
  // Half the sine of the angle about z when m is split into turns about y, z and x. Beyond 0.499,
  // about 86 degrees, the general atan2 formulas become unstable. Only heading and bank are kept;
  // the angle about z is dropped.
  const float test = m.x * m.y + m.z * m.w;
  float heading, bank;
  if (test > 0.499f) {
    heading = static_cast<float>(2.0 * M_PI);
    bank = 2.0f * std::atan2(m.x, m.w);
  } else if (test < -0.499f) {
    heading = static_cast<float>(-2.0 * M_PI);
    bank = -2.0f * std::atan2(m.x, m.w);
  } else {
    heading = std::atan2(2.0f * (m.y * m.w - m.x * m.z), 1.0f - 2.0f * m.y * m.y - 2.0f * m.z * m.z);
    bank = std::atan2(2.0f * (m.x * m.w - m.y * m.z), 1.0f - 2.0f * m.x * m.x - 2.0f * m.z * m.z);
  }
  buggyRotation_ = Rot(heading, kAxisY) * Rot(bank, kAxisX);
}

glm::quat BaseCameraController::GetCameraRotation() {
  Lock lock(mutex_);
  return CameraRotationLocked();
}

glm::quat BaseCameraController::CameraRotationLocked() const {
  if (UsingBuggyOldDirectionalLocked()) {
    return facing_ * buggyRotation_ * Rot(transform_.roll, kAxisZ);
  }
  // Read from the right: roll acts first, then pitch, yaw, the facing and last the gyro. Rotations
  // do not commute, so the order of the factors matters.
  return gyro_ * facing_ * Rot(transform_.yaw, kAxisY) * Rot(transform_.pitch, kAxisX) *
         Rot(transform_.roll, kAxisZ);
}

glm::mat4 BaseCameraController::GetCameraMatrix() {
  Lock lock(mutex_);
  return CameraMatrixLocked();
}

glm::mat4 BaseCameraController::CameraMatrixLocked() const {
  // Translating before rotating keeps the offset on the camera's own z axis: distance 2 and a yaw
  // of a quarter turn, with nothing else set, put it at (2, 0, 0).
  return glm::mat4_cast(CameraRotationLocked()) *
         glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, transform_.distance));
}

void BaseCameraController::ApplyToCamera(Oryol::PerspectiveCamera& camera) {
  // One lock around all the values, so the camera gets projection and pose of the same state.
  Lock lock(mutex_);
  camera.SetNear(projection_.near);
  camera.SetFar(projection_.far);
  camera.SetZoom(projection_.zoom);
  camera.SetFov(projection_.fov);
  camera.SetAspect(projection_.aspect);
  camera.SetXScale(projection_.xScale);
  camera.SetYScale(projection_.yScale);
  camera.SetTransformMatrix(CameraMatrixLocked());
}

bool BaseCameraController::ScreenToSpherePoint(const glm::vec2& point,
                                               glm::vec3& direction) const {
  Lock lock(mutex_);
  return ProjectionUtil::ViewPointToSpherePos(point, direction, CameraMatrixLocked(),
                                              projection_.fov, projection_.aspect);
}

bool BaseCameraController::SphereToScreenPoint(const glm::vec3& direction,
                                               glm::vec2& point) const {
  Lock lock(mutex_);
  return ProjectionUtil::SpherePosToViewPoint(direction, point, CameraMatrixLocked(),
                                              projection_.fov, projection_.aspect);
}

}  // namespace zelrender
