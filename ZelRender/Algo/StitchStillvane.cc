/*
 * Hands out StitchStillvane objects: from a replaceable factory or, while none is set, as a
 * wrapper around its own stillvane::MultiStillvaneSystem. The factory is shared by all callers and
 * is read and replaced under one mutex, while the wrapper forwards its calls without a lock.
 */
#include "Algo/StitchStillvane.h"

#include <mutex>
#include <utility>

namespace zelrender {
namespace {

class MultiLensStitchStillvane final : public StitchStillvane {
 public:
  void SetComputeType(int computeType) override { s_.computeType_ = computeType; }
  int init(const std::string& offset, const Eigen::Vector2i& mapSize,
           const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
           stillvane::StabilizerPtr& stabilizer, bool normalize) override {
    return s_.init(offset, mapSize, secondSize, sourceSize, stabilizer, normalize);
  }
  int initMultiImu(const std::string& offset, const Eigen::Vector2i& mapSize,
                   const Eigen::Vector2i& secondSize, const Eigen::Vector2i& sourceSize,
                   stillvane::StabilizerVector& stabilizers, bool normalize) override {
    return s_.initMultiImu(offset, mapSize, secondSize, sourceSize, stabilizers, normalize);
  }
  void SetSweepTime(double seconds) override { s_.sweepTime_ = seconds; }
  void SetExtraRotation(const Eigen::Quaterniond& rotation) override { s_.qbm_ = rotation; }
  Eigen::Quaterniond getEquirectangleFlowMap(const stillvane::TimeVector& times,
                                             const stillvane::ModeVector& modes,
                                             stillvane::FlowMapRef map) override {
    return s_.getEquirectangleFlowMap(times, modes, map);
  }
  Eigen::Quaterniond getEquirectangleFlowMapMultiIMU(const stillvane::TimeVector& times,
                                                     const stillvane::ModeVector& modes,
                                                     stillvane::FlowMapRef map) override {
    return s_.getEquirectangleFlowMapMultiIMU(times, modes, map);
  }
  void AlignAttitudeToWn(stillvane::StabilizerVector& stabilizers,
                         const stillvane::QuaternionVector& imuRotations) override {
    // A static call that works on the arguments alone and leaves s_ untouched.
    stillvane::MultiStillvaneSystem::AlignAttitudeToWn(stabilizers, imuRotations);
  }

 private:
  stillvane::MultiStillvaneSystem s_;
};

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}

// Call with FactoryMutex held: the returned reference is to the shared factory itself.
StitchStillvaneFactory& Factory() {
  static StitchStillvaneFactory f;
  return f;
}

}  // namespace

std::shared_ptr<StitchStillvane> MakeStitchStillvane() {
  StitchStillvaneFactory factory;
  {
    // The factory is copied under the lock and called after its release, so one that itself calls
    // back into these functions does not deadlock on the mutex.
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  if (factory) return factory();
  return std::make_shared<MultiLensStitchStillvane>();
}

StitchStillvaneFactory SetStitchStillvaneFactory(StitchStillvaneFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  // After the swap the parameter holds the former factory, which the caller can set again later;
  // setting an empty one brings the wrapper back.
  std::swap(Factory(), factory);
  return factory;
}

}  // namespace zelrender
