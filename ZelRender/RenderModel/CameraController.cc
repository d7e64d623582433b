/*
 * Applies scrolls, drags and pinches to the inherited yaw, pitch, field of view and distance at
 * once, while flings and the two animations are only started by an event or a mode change and then
 * advance in OnFrame. Moves work on the current pose and are clamped to limits_ afterwards; a
 * pinch may pass the zoom limits until SpringBack animates the values home. The private helpers
 * take no lock themselves and rely on the calling entry point to hold it.
 */
#include "RenderModel/CameraController.h"

#include <algorithm>
#include <cmath>

#include "Core/Log.h"

namespace zelrender {

namespace {

// Compared with InputEvent::Type in HandleInputLocked; a type not listed here changes nothing.
enum : int32_t {
  kMousePress = 5,
  kTouchPress = 11,
  kScroll = 7,
  kPanMove = 13,
  kPinchBegin = 16,
  kPinchMove = 17,
  kPinchEnd = 18,
  kPinchCancel = 19,
  kFling = 20,
};

constexpr float kFlingVelocityMax = 4000.0f;
constexpr float kFlingBound = 100000.0f;

float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// The lower bound wins when the range itself is not a number.
float ClampOrLow(float v, float lo, float hi) {
  // This test has to come first: std::max and std::min as used in Clamp would hand a NaN straight
  // through. PinchZoom can produce one, for example 0 / 0 when both finger distances are zero.
  if (std::isnan(v)) return lo;
  return Clamp(v, lo, hi);
}

float Distance(const Oryol::Vec2f& a, const Oryol::Vec2f& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

CameraController::CameraController(const SphereViewMode& mode)
    : zoomAnimator_(Oryol::DefaultEvaluator(), kZoomSpringBackUs),
      viewAnimator_(Oryol::DefaultEvaluator(), kZoomSpringBackUs) {
  CopyLimits(mode);
  SetTransformState(mode.transform);
  SetFov(mode.fov);
}

CameraController::~CameraController() = default;

void CameraController::CopyLimits(const SphereViewMode& mode) {
  limits_ = Limits{mode.pitchMin,    mode.pitchMax,    mode.fovMin, mode.fovMax,
                   mode.distanceMin, mode.distanceMax, mode.yawMin, mode.yawMax};
}

void CameraController::Activate() {
  Lock lock = LockAuto();
  activated_ = true;
}

void CameraController::DeActivate() {
  Lock lock = LockAuto();
  activated_ = false;
}

bool CameraController::IsActivated() {
  Lock lock = LockAuto();
  return activated_;
}

CameraController::Limits CameraController::GetLimits() const {
  Lock lock = LockAuto();
  return limits_;
}

bool CameraController::IsPinching() const {
  Lock lock = LockAuto();
  return pinching_;
}

bool CameraController::IsFlinging() const {
  Lock lock = LockAuto();
  return scroller_.IsRunning();
}

bool CameraController::IsZoomAnimating() const {
  Lock lock = LockAuto();
  return zoomAnimator_.IsActive();
}

bool CameraController::IsViewAnimating() const {
  Lock lock = LockAuto();
  return viewAnimator_.IsActive();
}

void CameraController::OnInputEvent(const Oryol::InputEvent& event) {
  Lock lock = LockAuto();
  if (!activated_) return;
  // Only the zoom animation blocks input. During a view switch events still get through, but the
  // next OnFrame overwrites the pose with the animated one.
  if (zoomAnimator_.IsActive()) return;  // the spring-back ignores input
  HandleInputLocked(event, lock);
}

// The unnamed lock parameter only proves that the caller holds the mutex. A direct caller bypasses
// the activation and spring-back tests of OnInputEvent.
void CameraController::HandleInputLocked(const Oryol::InputEvent& event, const Lock&) {
  switch (event.Type) {
    case kMousePress:
    case kTouchPress:
      if (scroller_.IsRunning()) scroller_.Cancel();
      break;
    case kScroll:
      ZoomByScroll(event.Scroll.y);
      break;
    case kPanMove:
      Drag(event.TouchMovement[0].x, event.TouchMovement[0].y);
      break;
    case kPinchBegin:
      pinching_ = true;
      // Each pinch move is computed from these starting values, not from the previous move, so
      // rounding and clamping do not accumulate.
      pinchStartFov_ = GetFov();
      pinchStartDistance_ = GetDistance();
      break;
    case kPinchMove:
      if (pinching_) PinchZoom(event);
      break;
    case kPinchEnd:
    case kPinchCancel:
      pinching_ = false;
      SpringBack();
      break;
    case kFling:
      StartFling(event);
      break;
    default:
      break;
  }
}

void CameraController::ZoomByScroll(float amount) {
  const Limits& l = limits_;
  const float fov = Clamp(GetFov() - 0.1f * amount, l.fovMin, l.fovMax);
  float distance = GetDistance();
  // An empty distance range keeps the distance as it is and would make the division by that range
  // below meaningless.
  if (std::fabs(static_cast<double>(l.distanceMin) - static_cast<double>(l.distanceMax)) > 1e-6) {
    float t;
    if (std::fabs(static_cast<double>(l.fovMax) - static_cast<double>(l.fovMin)) <= 1e-6) {
      t = (distance - l.distanceMin) / (l.distanceMax - l.distanceMin) + 0.2f;
    } else {
      // The distance follows the field of view proportionally: with fov limits 1 to 2 and distance
      // limits 0 to 1, a scroll of 1 from fov 1.5 gives fov 1.4, t = 0.4 and distance 0.4.
      t = (fov - l.fovMin) / (l.fovMax - l.fovMin);
    }
    distance = Clamp(l.distanceMin + t * (l.distanceMax - l.distanceMin), l.distanceMin,
                     l.distanceMax);
  }
  SetFov(fov);
  SetDistance(distance);
}

void CameraController::ClampPitchYaw() {
  const float pitch = GetPitch();
  if (pitch < limits_.pitchMin || pitch > limits_.pitchMax) {
    SetPitch(Clamp(pitch, limits_.pitchMin, limits_.pitchMax));
  }
  const float yaw = GetYaw();
  if (yaw < limits_.yawMin || yaw > limits_.yawMax) {
    SetYaw(Clamp(yaw, limits_.yawMin, limits_.yawMax));
  }
}

void CameraController::Drag(float dx, float dy) {
  MoveHorizontal(GetVerticalVelocityFactor() * dx);
  MoveVertical(GetVerticalVelocityFactor() * dy);
  ClampPitchYaw();
}

void CameraController::PinchZoom(const Oryol::InputEvent& event) {
  const float start = Distance(event.TouchStartPosition[0], event.TouchStartPosition[1]);
  const float now = Distance(event.TouchPosition[0], event.TouchPosition[1]);
  // The logarithm makes spreading and closing by the same ratio equal and opposite. Doubling the
  // finger distance gives s = ln 2 / 6, about 0.116; with fov limits 0.5 and 2 the widened range
  // is 0.2 to 2.1, so the fov shrinks by 0.116 * 10.5, about 1.21.
  const float s = std::log(now / start) / 6.0f;
  const Limits& l = limits_;
  const float fovLo = pinchUnderMin_ * l.fovMin;
  const float fovHi = pinchOverMax_ * l.fovMax;
  const float distLo = pinchUnderMin_ * l.distanceMin;
  const float distHi = pinchOverMax_ * l.distanceMax;
  const float fov = ClampOrLow(pinchStartFov_ - s * fovHi / fovLo, fovLo, fovHi);
  // With distanceMin 0 the division is by zero: an unchanged finger distance gives NaN and so the
  // lower bound, any other an infinity that is clamped to one end.
  const float distance = ClampOrLow(pinchStartDistance_ - s * distHi / distLo, distLo, distHi);
  SetFov(fov);
  SetDistance(distance);
}

void CameraController::SpringBack() {
  const Limits& l = limits_;
  const float fov = GetFov();
  const float distance = GetDistance();
  // Inside the limits nothing starts. Otherwise both values travel together to their nearest
  // limits, a value already in range staying where it is.
  if (fov > l.fovMax || fov < l.fovMin || distance > l.distanceMax || distance < l.distanceMin) {
    zoomAnimator_.From(ZoomValue(fov, distance));
    zoomAnimator_.AddKeyframe(
        1.0f, ZoomValue(Clamp(fov, l.fovMin, l.fovMax), Clamp(distance, l.distanceMin, l.distanceMax)),
        Oryol::MakeDecelerateInterpolator(1.0f));
    zoomAnimator_.SetDuration(kZoomSpringBackUs);
    zoomAnimator_.Start();
  }
}

void CameraController::StartFling(const Oryol::InputEvent& event) {
  const float ux = event.FlingEndPosition[0].x;
  const float uy = event.FlingEndPosition[0].y;
  const float evx = event.Velocity.x;
  const float evy = event.Velocity.y;
  float vx = evx;
  float vy = evy;
  // Keeps the stronger axis only; on a tie the vertical one wins. A velocity of (3000, -5000)
  // becomes (0, -5000) and, after the clamp, (0, -4000).
  if (std::fabs(vx) > std::fabs(vy)) {
    vy = 0.0f;
  } else {
    vx = 0.0f;
  }
  vx = Clamp(vx, -kFlingVelocityMax, kFlingVelocityMax);
  vy = Clamp(vy, -kFlingVelocityMax, kFlingVelocityMax);
  scroller_.Fling(ux, uy, vx, vy, -kFlingBound, kFlingBound, -kFlingBound, kFlingBound);
  // Makes the next OnFrame measure its first step from the new fling's start instead of from the
  // last position of an earlier one.
  flingHasLast_ = false;
  Oryol::Log::Info(
      "fling: position: %.2f, %.2f, vx: %.2f, vy: %.2f, clamped vx: %.2f, clamped vy: %.2f\n",
      ux, uy, evx, evy, vx, vy);
}

void CameraController::OnFrame() {
  Lock lock = LockAuto();
  if (scroller_.IsRunning()) {
    scroller_.ComputeScrollOffset();
    const float cx = scroller_.GetCurrentX();
    const float cy = scroller_.GetCurrentY();
    // The scroller reports absolute positions, but the camera needs steps: a start at 100 followed
    // by 112 and 120 turns it by 12 and then 8 pixels' worth.
    const float px = flingHasLast_ ? flingLastX_ : scroller_.GetStartX();
    const float py = flingHasLast_ ? flingLastY_ : scroller_.GetStartY();
    MoveHorizontal((cx - px) * GetVerticalVelocityFactor());
    MoveVertical((cy - py) * GetVerticalVelocityFactor());
    ClampPitchYaw();
    flingLastX_ = cx;
    flingLastY_ = cy;
    flingHasLast_ = true;
  } else {
    flingHasLast_ = false;
  }
  if (zoomAnimator_.IsActive()) {
    const ZoomValue v = zoomAnimator_.Evaluate(zoomAnimator_.Step(Oryol::Clock::Now()));
    SetFov(std::get<0>(v));
    SetDistance(std::get<1>(v));
  }
  if (viewAnimator_.IsActive()) {
    const ViewValue v = viewAnimator_.Evaluate(viewAnimator_.Step(Oryol::Clock::Now()));
    SetYaw(std::get<0>(v));
    SetPitch(std::get<1>(v));
    // ViewValue holds distance before fov, the reverse of ZoomValue, so the indices here must not
    // be copied from the block above.
    SetFov(std::get<3>(v));
    SetDistance(std::get<2>(v));
  }
}

float CameraController::GetVerticalVelocityFactor() {
  const float fov = GetFov();
  const float distance = GetDistance();
  float a = 2.0f * (fov / 2.0f + std::asin(std::sin(fov / 2.0f) * distance));
  // asin has no result once sin(fov / 2) * distance exceeds 1, and a then counts as pi, giving
  // about 0.00225 radians per pixel. At distance 0, a is simply the fov.
  if (std::isnan(a)) a = static_cast<float>(M_PI);
  return a / kReferenceAngle * 0.002f;
}

void CameraController::SetViewMode(const SphereViewMode& mode, bool applyYaw) {
  // The GUI may be turning the camera under LockAuto meanwhile.
  Lock lock = LockAuto();
  // The new limits apply at once, even when the pose itself takes kViewSwitchUs to arrive.
  CopyLimits(mode);
  if (!mode.animated) {
    if (applyYaw) SetYaw(mode.transform.yaw);
    SetPitch(mode.transform.pitch);
    SetDistance(mode.transform.distance);
    SetFov(mode.fov);
    return;
  }
  // Without applyYaw the animation starts and ends at the present yaw, so it holds the heading
  // while the other values move.
  const float yaw = applyYaw ? mode.transform.yaw : GetYaw();
  viewAnimator_.From(ViewValue(GetYaw(), GetPitch(), GetDistance(), GetFov()));
  viewAnimator_.AddKeyframe(1.0f,
                            ViewValue(yaw, mode.transform.pitch, mode.transform.distance, mode.fov),
                            Oryol::MakeAccelerateDecelerateInterpolator());
  viewAnimator_.SetDuration(kViewSwitchUs);
  viewAnimator_.Start();
}

}  // namespace zelrender
