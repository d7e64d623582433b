/*
 * Builds sphere view presets: each factory passes fixed angles, distances and limits to the
 * constructor, then replaces the Custom type that it leaves.
 */
#include "RenderModel/SphereViewMode.h"

namespace zelrender {

namespace {
// Radians, e.g. 50 degrees * pi / 180 = 0.87266.
constexpr float kFov50 = 0.87266463f;
constexpr float kFov75 = 1.3089969f;
constexpr float kFov140 = 2.4434609f;
constexpr float kHalfPi = 1.5707964f;
}  // namespace

// The three minimums come before the three maximums, each in the order pitch, fov, distance.
SphereViewMode::SphereViewMode(float pitch, float fov_, float distance, float pitchMin_,
                               float fovMin_, float distanceMin_, float pitchMax_, float fovMax_,
                               float distanceMax_, bool animated_)
    : fov(fov_),
      transform(0.0f, pitch, 0.0f, distance),
      pitchMin(pitchMin_),
      pitchMax(pitchMax_),
      fovMin(fovMin_),
      fovMax(fovMax_),
      distanceMin(distanceMin_),
      distanceMax(distanceMax_),
      animated(animated_) {}

SphereViewMode SphereViewMode::Fisheye(bool animated) {
  // Pitch is unbounded; the distance starts at 0.6 within 0.01 to 1.8.
  SphereViewMode m(0.0f, kFov75, 0.6f, -FLT_MAX, kFov50, 0.01f, FLT_MAX, kFov140, 1.8f, animated);
  m.type = Type::Fisheye;
  return m;
}

SphereViewMode SphereViewMode::Perspective(bool animated) {
  // Equal distance limits leave 0 as the single allowed value.
  SphereViewMode m(0.0f, kHalfPi, 0.0f, -FLT_MAX, kFov50, 0.0f, FLT_MAX, kFov140, 0.0f, animated);
  m.type = Type::Perspective;
  return m;
}

SphereViewMode SphereViewMode::MagicBall(bool animated) {
  // Starts at its greatest distance, so it can only move closer.
  SphereViewMode m(0.0f, kFov75, 1.8f, -FLT_MAX, kFov50, 0.01f, FLT_MAX, kFov140, 1.8f, animated);
  m.type = Type::MagicBall;
  return m;
}

}  // namespace zelrender
