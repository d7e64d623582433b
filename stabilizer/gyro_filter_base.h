// Interface of the orientation filters that fuse gyro and accelerometer samples into the
// camera's rotation (world into camera).
#pragma once

#include <Eigen/Core>

#include <memory>

#include "stabilizer/gyro_data.h"

namespace vlm {
namespace Stabilizer {

class IGyroFilterBase {
 public:
  static constexpr int kBaseStateSize = 224;

  IGyroFilterBase() = default;
  virtual ~IGyroFilterBase() = default;

  // OrientationAKF, OrientationAKFPlus or none, by filter type and recording mode.
  static std::shared_ptr<IGyroFilterBase> create(FILTERTYPE filterType, VIDEOMODE videoMode);

  virtual void reset() = 0;
  virtual bool isReady() = 0;
  virtual void setQ(double q) = 0;
  // out = exp(-dt * omega) * R: the rotation after dt more seconds at the current rate.
  virtual int getPredictedGLMatrix(double dt, Eigen::Matrix3d& out);
  virtual int processMain(const GyroData& sample) = 0;
  virtual int processGyro(const Eigen::Vector3d& rate, double time) = 0;
  virtual int processAcce(const Eigen::Vector3d& acceleration, double time) = 0;
  virtual int processMag(const Eigen::Vector3d& field, double time) = 0;
  virtual double getDeylayTime() = 0;
  virtual double getTimeStep() { return 0.001; }
  // A malloc'd image of the state (the caller frees it); its size is returned.
  virtual int save(void*& buffer);
  virtual int load(void*& buffer);
  virtual int getStateSize() { return kBaseStateSize; }

  const Eigen::Matrix3d& rotation() const { return base_.R; }
  const Eigen::Vector3d& rate() const { return base_.omega; }

 protected:
  // Plain values only, so that save and load copy them without the object's dispatch pointer.
  struct BaseState {
    bool initialised = false;
    Eigen::Vector3d gRef = Eigen::Vector3d(0, 0, -1);
    Eigen::Vector3d mRef = Eigen::Vector3d(0, 1, 0);
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    Eigen::Vector3d omega = Eigen::Vector3d::Zero();
  };
  static_assert(sizeof(BaseState) <= kBaseStateSize, "base state image too small");

  BaseState base_;
};

}  // namespace Stabilizer
}  // namespace vlm
