// The lens models of a camera: one fisheye lens (polynomial, field of view, circle, orientation)
// projecting directions to normalised image coordinates, and the camera's list of lenses with
// its lens type and version, written back as a legacy offset text.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <string>
#include <vector>

namespace zelrender {

struct FisheyeImageModel {
  // Carried with the record; no projection reads it.
  int32_t reserved = 0;
  float a0 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;
  float a3 = 0.0f;
  float a4 = 0.0f;
  float fov = 0.0f;  // degrees
  float centerX = 0.0f;
  float centerY = 0.0f;
  float radius = 0.0f;
  float yaw = 0.0f;  // degrees
  float pitch = 0.0f;
  float roll = 0.0f;
  int32_t width = 0;
  int32_t height = 0;
  float normalizer = 1.0f;

  // Ry(pitch + 90 degrees) * Rz(yaw) * Rx(roll) in the upper-left 3x3.
  glm::mat4 RotateMatrix() const;
  // Normalised image position of direction (x, y, z); angles beyond fov / 2 land on its circle.
  void MapUV(const glm::vec4& direction, float* u, float* v) const;
  // As MapUV up to fov / 2 + margin degrees; false with (0, 0) beyond.
  bool ClampMapUV(const glm::vec4& direction, float margin, float* u, float* v) const;
};

static_assert(sizeof(FisheyeImageModel) == 64, "sixteen 4-byte fields");

struct FisheyeModel {
  std::vector<FisheyeImageModel> lenses;  // lens 0 left, lens 1 right
  int32_t lensType = 0;
  int32_t lensVersion = 0;
  uint32_t blendAngle = 0;  // degrees of the seam band between the lenses
  bool bottomBlendNarrowing = false;
  bool leftLensMirrored = false;

  // Throw std::out_of_range when the model lacks the lens.
  void MapLeftUV(const glm::vec4& direction, float* u, float* v) const;
  void MapRightUV(const glm::vec4& direction, float* u, float* v) const;
  // "<n>_" then per lens radius, centre, yaw, pitch, roll, then width, height and
  // (lensVersion << 8) | lensType. Needs at least one lens (else empty).
  std::string GetOffset() const;
};

}  // namespace zelrender
