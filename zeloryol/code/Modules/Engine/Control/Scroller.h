// Keeps a view moving after a fling: from a start point and a velocity, a decelerating path
// along a fixed spline, sampled once per frame. Times come from Oryol::InputNow.
#pragma once

#include <cstdint>

#include "Core/Clock.h"

namespace Oryol {

class Scroller {
 public:
  static constexpr int SplineSamples = 100;
  Scroller();

  // Bounds clamp the final and current points per axis.
  void Fling(float startX, float startY, float velocityX, float velocityY, float minX,
             float maxX, float minY, float maxY);
  // Once per frame, then read the current point.
  void ComputeScrollOffset();
  bool IsRunning() const { return running_ && !finished_; }
  void Cancel();

  float GetStartX() const { return startX_; }
  float GetStartY() const { return startY_; }
  float GetFinalX() const { return finalX_; }
  float GetFinalY() const { return finalY_; }
  float GetCurrentX() const { return currentX_; }
  float GetCurrentY() const { return currentY_; }
  float GetCurrentVelocity() const { return currentVelocity_; }
  // Microseconds.
  int64_t GetDuration() const { return duration_; }

  // The shared spline positions, SplineSamples + 1 of them.
  static const float* SplinePositions();

 private:
  void resetState();
  void clamp(float* x, float* y) const;

  float friction_ = 0.015f;
  float startX_ = 0, startY_ = 0;
  float minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
  float finalX_ = 0, finalY_ = 0;
  float currentX_ = 0, currentY_ = 0;
  float velocity_ = 0;
  float distance_ = 0;
  float currentVelocity_ = 0;
  bool running_ = false;
  bool finished_ = false;
  int64_t duration_ = 0;
  TimePoint startTime_;
};

}  // namespace Oryol
