/*
 * Computes a decelerating scroll path for a fling. Fling fixes the whole motion up front, that is
 * duration, distance and a clamped end point; ComputeScrollOffset then only maps the elapsed input
 * time through a shared spline table to a point between start and end. The table is filled once
 * per process, and because the constructor forces that fill, the per-frame code reads it without a
 * lock.
 */
#include "Engine/Control/Scroller.h"

#include <cmath>
#include <mutex>

#include "Input/InputClock.h"

namespace Oryol {

namespace {

std::once_flag splineOnce;
float splinePosition[Scroller::SplineSamples + 1];

void fillSpline() {
  const float p1 = 0.175f;
  const float p2 = 1.0f - 0.65f;
  // Kept across samples: the curve rises and alpha only grows, so the lower bound found for one
  // sample also lies below the next root.
  float xMin = 0.0f;
  for (int i = 0; i < Scroller::SplineSamples; i++) {
    const float alpha = float(i) / Scroller::SplineSamples;
    float xMax = 1.0f;
    float x, tx, coef;
    while (true) {
      x = xMin + (xMax - xMin) / 2.0f;
      coef = 3.0f * x * (1.0f - x);
      tx = coef * ((1.0f - x) * p1 + x * p2) + x * x * x;
      if (std::fabs(tx - alpha) < 0.00001f) break;
      if (tx > alpha) {
        xMax = x;
      } else {
        xMin = x;
      }
    }
    // The root x is the curve parameter at time alpha; a second curve with control values 0.5 and
    // 1 gives the position there.
    splinePosition[i] = coef * ((1.0f - x) * 0.5f + x) + x * x * x;
  }
  splinePosition[Scroller::SplineSamples] = 1.0f;
}

}  // namespace

const float* Scroller::SplinePositions() {
  std::call_once(splineOnce, fillSpline);
  return splinePosition;
}

Scroller::Scroller() { SplinePositions(); }

// duration_ and startTime_ are left alone, so GetDuration still answers for the last fling after
// Cancel.
void Scroller::resetState() {
  startX_ = startY_ = 0;
  minX_ = minY_ = maxX_ = maxY_ = 0;
  finalX_ = finalY_ = 0;
  currentX_ = currentY_ = 0;
  velocity_ = 0;
  distance_ = 0;
  currentVelocity_ = 0;
  running_ = false;
  finished_ = false;
}

void Scroller::Cancel() { resetState(); }

void Scroller::clamp(float* x, float* y) const {
  *x = std::fmin(std::fmax(*x, minX_), maxX_);
  *y = std::fmin(std::fmax(*y, minY_), maxY_);
}

void Scroller::Fling(float startX, float startY, float velocityX, float velocityY, float minX,
                     float maxX, float minY, float maxY) {
  resetState();
  running_ = true;
  velocity_ = std::hypot(velocityX, velocityY);
  // An infinite or NaN speed would make the duration's integer conversion undefined.
  if (!std::isfinite(velocity_)) velocity_ = 0.0f;
  const float k = friction_ * 29188.236f;
  const float l = std::log(0.35f * velocity_ / k);
  // Microseconds. A speed of 1000 gives k = 437.8 and l = -0.224, so about 0.848 s here and a
  // distance near 296.8 below.
  duration_ = int64_t(std::exp(l / 1.3582017421722412) * 1000000.0);
  startTime_ = InputNow();
  startX_ = startX;
  startY_ = startY;
  float cx = 1.0f, cy = 1.0f;
  if (velocity_ > 0.000001f) {
    cx = velocityX / velocity_;
    cy = velocityY / velocity_;
  }
  const float sign = velocity_ > 0.0f ? 1.0f : 0.0f;
  // A zero velocity gives ln(0): the exponential is 0, but keep the product free of NaN.
  distance_ = sign == 0.0f ? 0.0f : float(std::exp(l * 1.7362676463664735) * k) * sign;
  minX_ = minX;
  maxX_ = maxX;
  minY_ = minY;
  maxY_ = maxY;
  finalX_ = float(double(startX) + double(distance_) * cx);
  finalY_ = float(double(startY) + double(distance_) * cy);
  // duration_ stays as it is, so a path shortened by the bounds still takes the full time.
  clamp(&finalX_, &finalY_);
}

void Scroller::ComputeScrollOffset() {
  const int64_t elapsed = InputNow().getRaw() - startTime_.getRaw();
  if (elapsed < duration_) {
    const float t = float(double(elapsed) / double(duration_));
    const int index = int(SplineSamples * t);
    float distanceCoef = 1.0f;
    float velocityCoef = 0.0f;
    // t can round up to 1, making index 100; the default coefficients then apply and nothing past
    // the table is read.
    if (index < SplineSamples) {
      const float tInf = float(index) / SplineSamples;
      const float tSup = float(index + 1) / SplineSamples;
      const float dInf = splinePosition[index];
      const float dSup = splinePosition[index + 1];
      velocityCoef = (dSup - dInf) / (tSup - tInf);
      distanceCoef = dInf + (t - tInf) * velocityCoef;
    }
    // Slope times distance over seconds: a speed without sign, taken from the distance before
    // clamping.
    currentVelocity_ = float(velocityCoef * distance_ / (double(duration_) / 1000.0) * 1000.0);
    currentX_ = startX_ + distanceCoef * (finalX_ - startX_);
    currentY_ = startY_ + distanceCoef * (finalY_ - startY_);
    clamp(&currentX_, &currentY_);
    if (std::fabs(currentX_ - finalX_) <= 0.000001f && std::fabs(currentY_ - finalY_) <= 0.000001f) {
      finished_ = true;
    }
  } else {
    currentX_ = finalX_;
    currentY_ = finalY_;
    finished_ = true;
  }
}

}  // namespace Oryol
