// The stabilisation-flow system as the stitch path sees it. The stitcher makes its system
// through MakeStitchStillvane, whose factory tests replace with a recording fake; the default
// factory wraps stillvane::MultiStillvaneSystem and forwards every call unchanged.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <functional>
#include <memory>
#include <string>

#include "stillvane/multi_stillvane_system.h"

namespace zelrender {

class StitchStillvane {
 public:
  virtual ~StitchStillvane() = default;

  // stillvane::StillvaneRender2::ComputeType.
  virtual void SetComputeType(int computeType) = 0;
  virtual int init(const std::string& offset, const Eigen::Vector2i& mapSize,
                   const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
                   stillvane::StabilizerPtr& stabilizer, bool normalize) = 0;
  virtual int initMultiImu(const std::string& offset, const Eigen::Vector2i& mapSize,
                           const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
                           stillvane::StabilizerVector& stabilizers, bool normalize) = 0;
  // The rolling-shutter sweep, in seconds.
  virtual void SetSweepTime(double seconds) = 0;
  // The rotation applied to the frame's mean rotation.
  virtual void SetExtraRotation(const Eigen::Quaterniond& rotation) = 0;
  // Both answer the frame's mean rotation.
  virtual Eigen::Quaterniond getEquirectangleFlowMap(const stillvane::TimeVector& times,
                                                     const stillvane::ModeVector& modes,
                                                     stillvane::FlowMapRef map) = 0;
  virtual Eigen::Quaterniond getEquirectangleFlowMapMultiIMU(const stillvane::TimeVector& times,
                                                             const stillvane::ModeVector& modes,
                                                             stillvane::FlowMapRef map) = 0;
  // Brings the attitude tracks of several IMUs onto the first one.
  virtual void AlignAttitudeToWn(stillvane::StabilizerVector& stabilizers,
                                 const stillvane::QuaternionVector& imuRotations) = 0;
};

using StitchStillvaneFactory = std::function<std::shared_ptr<StitchStillvane>()>;

// A system from the current factory (the multi-lens system unless a test installed another).
std::shared_ptr<StitchStillvane> MakeStitchStillvane();

// Installs `factory` and answers the one it replaces; an empty factory restores the default.
StitchStillvaneFactory SetStitchStillvaneFactory(StitchStillvaneFactory factory);

}  // namespace zelrender
