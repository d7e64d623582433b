// What the dynamic-vertex fisheye objects ask of a per-vertex stabiliser in one rebuild: the
// frame's gyro time, the rolling-shutter sweep, the boundary test, the frame-centre rotations
// and one sorted list of per-row rotations. SequenceVertexStabilization answers from a
// SequenceStabilizer; tests script their own. Render thread.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vector>

#include "av_toolbox/MediaPosition.h"

namespace Oryol {
class PerspectiveCamera;
}

namespace zelrender {

class SequenceStabilizer;

class VertexStabilization {
 public:
  virtual ~VertexStabilization() = default;
  virtual double GyroTimeMs(const vlm::IdxTimed& frame) = 0;
  virtual double SweepTimeMs() = 0;
  virtual bool OutOfBoundary(const vlm::IdxTimed& frame) = 0;
  virtual glm::quat StabilizationQuat(double timeMs) = 0;
  virtual glm::quat DirectionalQuat(double timeMs) = 0;
  // One rotation per time; a stabiliser may answer fewer.
  virtual std::vector<glm::quat> Quaternions(const std::vector<double>& timesMs) = 0;
};

class SequenceVertexStabilization : public VertexStabilization {
 public:
  explicit SequenceVertexStabilization(SequenceStabilizer* stabilizer) : s_(stabilizer) {}
  double GyroTimeMs(const vlm::IdxTimed& frame) override;
  double SweepTimeMs() override;
  bool OutOfBoundary(const vlm::IdxTimed& frame) override;
  glm::quat StabilizationQuat(double timeMs) override;
  glm::quat DirectionalQuat(double timeMs) override;
  std::vector<glm::quat> Quaternions(const std::vector<double>& timesMs) override;

 private:
  SequenceStabilizer* s_;
};

// The view and camera values a sphere's per-vertex rotations were last computed for.
struct SyncedViewState {
  // True, and the new values kept, when the view or the camera moved since the last call.
  bool Update(const glm::mat4& view, Oryol::PerspectiveCamera* camera);

  glm::mat4 view{1.0f};
  float fov = 0.0f;
  float aspect = 1.0f;
  float farPlane = 0.0f;
  float nearPlane = 0.0f;
  float zoom = 1.0f;
};

}  // namespace zelrender
