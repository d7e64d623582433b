// zelrender::CameraController: the sphere model's interactive orbit camera. It turns the
// engine's input events into yaw, pitch, field of view and distance, continues a released drag
// as a decelerating fling, lets a pinch overshoot the zoom limits and springs back after it,
// and moves smoothly to a new view mode. Events and frames arrive on the render thread; every
// entry point takes the base's recursive mutex, so other threads may group changes under
// LockAuto.
#pragma once

#include <tuple>

#include "Engine/Control/InteractionArea.h"
#include "Engine/Control/Scroller.h"
#include "RenderModel/Animator.h"
#include "RenderModel/BaseCameraController.h"
#include "RenderModel/SphereViewMode.h"

namespace zelrender {

class CameraController : public BaseCameraController, public Oryol::InteractionArea {
 public:
  using ZoomValue = std::tuple<float, float>;               // fov, distance
  using ViewValue = std::tuple<float, float, float, float>;  // yaw, pitch, distance, fov

  struct Limits {
    float pitchMin, pitchMax, fovMin, fovMax, distanceMin, distanceMax, yawMin, yawMax;
  };

  explicit CameraController(const SphereViewMode& mode);
  ~CameraController() override;

  void OnInputEvent(const Oryol::InputEvent& event) override;
  void Activate() override;
  void DeActivate() override;
  bool IsActivated() override;
  void OnFrame() override;

  // The caller holds the controller's lock and passes it as witness.
  void HandleInputLocked(const Oryol::InputEvent& event, const Lock& lock);
  // Radians of rotation per pixel of pointer motion for the current fov and distance.
  float GetVerticalVelocityFactor();
  void SetViewMode(const SphereViewMode& mode, bool applyYaw);

  // For tests and the models' diagnostics.
  Limits GetLimits() const;
  bool IsPinching() const;
  bool IsFlinging() const;
  bool IsZoomAnimating() const;
  bool IsViewAnimating() const;
  const Oryol::Scroller& GetScroller() const { return scroller_; }

  static constexpr int64_t kZoomSpringBackUs = 300000;
  static constexpr int64_t kViewSwitchUs = 1000000;
  static constexpr float kReferenceAngle = 2.7948418f;

 private:
  void ZoomByScroll(float amount);
  void Drag(float dx, float dy);
  void PinchZoom(const Oryol::InputEvent& event);
  void SpringBack();
  void StartFling(const Oryol::InputEvent& event);
  void ClampPitchYaw();
  void CopyLimits(const SphereViewMode& mode);

  bool activated_ = true;
  Limits limits_{};
  Oryol::Scroller scroller_;
  bool flingHasLast_ = false;
  float flingLastX_ = 0.0f;
  float flingLastY_ = 0.0f;
  bool pinching_ = false;
  float pinchStartFov_ = 0.0f;
  float pinchStartDistance_ = 0.0f;
  Oryol::Animator<ZoomValue> zoomAnimator_;
  Oryol::Animator<ViewValue> viewAnimator_;
  float pinchOverMax_ = 1.05f;
  float pinchUnderMin_ = 0.4f;
};

}  // namespace zelrender
