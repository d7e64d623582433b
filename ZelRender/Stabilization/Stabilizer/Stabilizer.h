// zelrender::Stabilizer: the abstract stabiliser that render models, render objects and the
// stitch path hold by shared pointer and narrow by dynamic cast. The virtual operations keep
// this order; subclasses made by the stabiliser's creator implement the orientation queries.
#pragma once

#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "av_toolbox/MediaPosition.h"

namespace zelrender {

class SequenceStabilizer;

class Stabilizer {
 public:
  virtual ~Stabilizer() = default;

  // Sent once when a render model receives the stabiliser.
  virtual void Prepare() {}
  virtual SequenceStabilizer* AsSequenceStabilizer() { return nullptr; }
  // Times are gyro times in ms; quaternions x, y, z, w.
  virtual glm::quat GetStabilizationQuatAt(double timeMs) = 0;
  virtual glm::quat GetDirectionalQuatAt(double timeMs) = 0;
  virtual glm::mat4 GetStabilizationMatrixAt(double timeMs) = 0;
  virtual glm::mat4 GetDirectionalMatrixAt(double timeMs) = 0;
  // The frame's time on the stabiliser's clock (ms) for lens 0 or 1.
  virtual double GetLensTimeMs(int lensIndex, const vlm::IdxTimed& frame) = 0;
  // Writes the current state number; true when it differs from `lastVersion` (-1: never seen).
  virtual bool CheckVersion(int64_t lastVersion, int64_t* currentVersion) = 0;
  // The stabilisation type; -1 means off (a stabiliser without a gyro filter).
  virtual int GetStabType() { return -1; }

  // An orientation of the gyro-stabilisation library's axes in the renderer's axes:
  // (x, y, z, w) becomes (-y, z, -x, w).
  static glm::quat QuatFromWendrellib(const glm::quat& q);
};

// The stabiliser of a single gyro stream; named by the stitch path, made by its creator.
class SingleGyroStabilizer : public Stabilizer {
 public:
  ~SingleGyroStabilizer() override = default;
};

}  // namespace zelrender
