// What the dynamic-vertex fisheye objects ask of a per-vertex stabiliser in one rebuild: the
// frame's gyro time, the rolling-shutter sweep, the boundary test, the frame-centre rotations
// and one sorted list of per-row rotations. SequenceVertexStabilization answers from a
// SequenceStabilizer; tests script their own. Render thread.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <vector>

#include "av_toolbox/MediaPosition.h"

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

}  // namespace zelrender
