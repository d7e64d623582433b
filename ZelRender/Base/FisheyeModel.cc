/*
 * Projects view directions through a polynomial fisheye model to normalised picture coordinates,
 * and writes the lens set out as text. A direction becomes an angle from the optical axis and an
 * azimuth; the polynomial turns the angle into a distance from the lens centre, and the azimuth
 * places it around that centre. The left and right entry points pick lens 0 or 1 from the list and
 * go through the same projection.
 */
#include "Base/FisheyeModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "logging/llog.h"

namespace zelrender {
namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// Angle from the optical axis (+z) in degrees, and the azimuth in radians.
void Angles(const glm::vec4& d, float* theta, float* phi) {
  *theta = std::atan2(std::sqrt(d.x * d.x + d.y * d.y), d.z) * kRadToDeg;
  *phi = std::atan2(d.y, d.x);
}

void Project(const FisheyeImageModel& m, float theta, float phi, float* u, float* v) {
  // The polynomial takes degrees, like fov, while phi stays in radians for cos and sin. With fov
  // 200, a theta of 120 is cut to 100, so directions past the edge keep their azimuth but share
  // the edge's radius.
  const float t = std::min(m.fov * 0.5f, theta);
  const float r = (m.a0 + m.a1 * t + m.a2 * t * t + m.a3 * std::pow(t, 3.0f) +
                   m.a4 * std::pow(t, 4.0f)) /
                  m.normalizer * m.radius;
  if (u != nullptr) *u = (std::cos(phi) * r + m.centerX) / static_cast<float>(m.width);
  if (v != nullptr) *v = (std::sin(phi) * r + m.centerY) / static_cast<float>(m.height);
}

// Row-major 3x3 into glm's column-major 4x4.
glm::mat4 FromRows(const float r[3][3]) {
  glm::mat4 out(1.0f);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) out[col][row] = r[row][col];
  }
  return out;
}

}  // namespace

glm::mat4 FisheyeImageModel::RotateMatrix() const {
  LLOG(V) << "pitch:" << pitch << ", yaw:" << yaw << ", rol:" << roll;
  // The quarter turn is part of the convention: with pitch, yaw and roll all 0 the result still
  // turns +z into +x. Applied to a column vector, roll acts first, then yaw, then pitch.
  const float p = pitch * kDegToRad + 1.5707964f;
  const float y = yaw * kDegToRad;
  const float r = roll * kDegToRad;
  const float ry[3][3] = {{std::cos(p), 0, std::sin(p)}, {0, 1, 0}, {-std::sin(p), 0, std::cos(p)}};
  const float rz[3][3] = {{std::cos(y), -std::sin(y), 0}, {std::sin(y), std::cos(y), 0}, {0, 0, 1}};
  const float rx[3][3] = {{1, 0, 0}, {0, std::cos(r), -std::sin(r)}, {0, std::sin(r), std::cos(r)}};
  return FromRows(ry) * FromRows(rz) * FromRows(rx);
}

void FisheyeImageModel::MapUV(const glm::vec4& direction, float* u, float* v) const {
  float theta = 0.0f;
  float phi = 0.0f;
  Angles(direction, &theta, &phi);
  Project(*this, theta, phi, u, v);
}

bool FisheyeImageModel::ClampMapUV(const glm::vec4& direction, float margin, float* u,
                                   float* v) const {
  float theta = 0.0f;
  float phi = 0.0f;
  Angles(direction, &theta, &phi);
  // With fov 200 and margin 5, theta 103 passes and is projected at the 100 degree edge, while
  // theta 106 is rejected. The outputs are written in both cases, so only the return value tells a
  // rejection from a real (0, 0).
  if (theta > margin + fov * 0.5f) {
    if (u != nullptr) *u = 0.0f;
    if (v != nullptr) *v = 0.0f;
    return false;
  }
  Project(*this, theta, phi, u, v);
  return true;
}

namespace {

// The lens count comes from the file's offset, and these run on the render thread, where a
// throw would end the process: a missing lens maps to (0, 0).
void MapLensUV(const std::vector<FisheyeImageModel>& lenses, size_t index,
               const glm::vec4& direction, float* u, float* v) {
  if (index < lenses.size()) {
    lenses[index].MapUV(direction, u, v);
    return;
  }
  LLOG(E) << "fisheye model has " << lenses.size() << " lens(es), no lens " << index;
  if (u) *u = 0.0f;
  if (v) *v = 0.0f;
}

}  // namespace

void FisheyeModel::MapLeftUV(const glm::vec4& direction, float* u, float* v) const {
  MapLensUV(lenses, 0, direction, u, v);
}

void FisheyeModel::MapRightUV(const glm::vec4& direction, float* u, float* v) const {
  MapLensUV(lenses, 1, direction, u, v);
}

std::string FisheyeModel::GetOffset() const {
  if (lenses.empty()) {
    LLOG(E) << "fisheye model without lenses has no offset";
    return std::string();
  }
  char token[256];
  std::string text;
  std::snprintf(token, sizeof(token), "%d_", static_cast<int>(lenses.size()));
  text += token;
  for (const FisheyeImageModel& lens : lenses) {
    std::snprintf(token, sizeof(token), "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_", lens.radius,
                  lens.centerX, lens.centerY, lens.yaw, lens.pitch, lens.roll);
    text += token;
  }
  // Width and height are taken from lens 0 alone. Version 2 with type 3 gives 2 * 256 + 3 = 515;
  // the type must stay within 0 to 255 or it runs into the version's bits.
  std::snprintf(token, sizeof(token), "%d_%d_%d", lenses[0].width, lenses[0].height,
                static_cast<int>((static_cast<uint32_t>(lensVersion) << 8) |
                                 static_cast<uint32_t>(lensType)));
  text += token;
  return text;
}

}  // namespace zelrender
