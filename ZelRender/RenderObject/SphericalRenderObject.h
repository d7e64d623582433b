// zelrender::SphericalRenderObject: the base of the render objects whose picture is mapped
// through a sphere (the equirectangular objects of the render models, the fisheye objects).
// It keeps the user's sphere rotation, links a gyro stabiliser and answers the stabilisation at
// the bound frame's time, tells subclasses once about each change of the link or its data, and
// sizes the box filter for a perspective camera looking at the content sphere. Render thread.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <string>

#include "RenderObject/TextureRenderObject.h"

namespace zelrender {

class Stabilizer;

class SphericalRenderObject : public TextureRenderObject {
 public:
  bool IsSphericalMapping() override { return true; }
  // The perspective form; other cameras get the base's orthographic sizing.
  glm::vec2 GetFilteringBoxSize(int width, int height) override;

  virtual glm::mat4 GetStablizationMatrix();
  // Identity without a stabiliser; else the stabiliser's answer at the bound frame's time.
  virtual glm::quat GetStablizationQuat();
  virtual glm::quat GetDirectionalQuat();
  virtual bool IsFisheyeObject() = 0;
  // The angle (radians) the picture's height covers.
  virtual float GetContentMaxAngle();

  void EnableStabilizer(bool enable) { stabilizerEnabled_ = enable; }
  // A stabiliser is linked and its type is not -1 (off); the enabled flag is not consulted.
  bool IsStabilizerEnabled();
  void SetStabilizer(const std::shared_ptr<Stabilizer>& stabilizer) { stabilizer_ = stabilizer; }
  std::shared_ptr<Stabilizer> GetStabilizer() const { return stabilizer_; }
  const glm::mat4& GetSphereRotation() const { return sphereRotation_; }
  void SetSphereRotation(const glm::mat4& rotation) { sphereRotation_ = rotation; }

  // True once for each change of the link, the enabled flag or (while linked and enabled) the
  // stabiliser's data since the last call; always true on the first call.
  bool CheckAndSyncStabilizerState();

 protected:
  explicit SphericalRenderObject(const std::string& name) : TextureRenderObject(name) {}

  glm::mat4 sphereRotation_{1.0f};
  bool stabilizerEnabled_ = false;
  std::shared_ptr<Stabilizer> stabilizer_;

 private:
  // Re-reads the link token after a change of the link.
  bool SyncLink();

  int64_t dataToken_ = -1;
  const Stabilizer* syncedStabilizer_ = nullptr;  // compared, never dereferenced
  int64_t linkToken_ = -1;
  bool syncedEnabled_ = false;
  bool stabilizerSynced_ = false;
};

}  // namespace zelrender
