// zelrender::SphereViewMode: one preset of the sphere view: field of view, camera pose, the
// limits the user may move within, whether switching to it animates, and its kind. A plain
// value, copied freely.
#pragma once

#include <cfloat>
#include <cstdint>

#include "RenderModel/BaseCameraController.h"

namespace zelrender {

class SphereViewMode {
 public:
  enum class Type : int32_t { Fisheye = 0, Perspective = 1, TinyPlanet = 2, MagicBall = 3, Custom = 100 };

  // Yaw and roll 0, yaw unlimited, type Custom.
  SphereViewMode(float pitch, float fov, float distance, float pitchMin, float fovMin,
                 float distanceMin, float pitchMax, float fovMax, float distanceMax,
                 bool animated);

  static SphereViewMode Fisheye(bool animated);
  static SphereViewMode Perspective(bool animated);
  static SphereViewMode MagicBall(bool animated);

  void SetType(const Type& type) { this->type = type; }

  float fov;  // vertical, radians
  CameraTransform transform;
  float pitchMin, pitchMax;
  float fovMin, fovMax;
  float distanceMin, distanceMax;
  float yawMin = -FLT_MAX, yawMax = FLT_MAX;
  bool animated;
  Type type = Type::Custom;
};

}  // namespace zelrender
