// Error-state Kalman orientation filter whose accelerometer noise adapts to how far the reading
// is from pure gravity.
#pragma once

#include "stabilizer/gyro_filter_base.h"

namespace vlm {
namespace Stabilizer {

// The working state sits in base_ and s_, which save and load copy byte for byte, so a member
// added outside them would be lost on restore. Samples may also run backwards in time; the gyro
// step follows the sign of the interval.
class OrientationAKF : public IGyroFilterBase {
 public:
  // Size of the save image, fixed whatever State needs; the static_assert below stops the build
  // when State outgrows it.
  static constexpr int kStateSize = 2016;

  OrientationAKF();

  void reset() override;
  bool isReady() override;
  void setQ(double q) override;
  int processMain(const GyroData& sample) override;
  int processGyro(const Eigen::Vector3d& rate, double time) override;
  int processAcce(const Eigen::Vector3d& acceleration, double time) override;
  int processMag(const Eigen::Vector3d& field, double time) override;
  double getDeylayTime() override { return 0.0; }
  double getTimeStep() override;
  int save(void*& buffer) override;
  int load(void*& buffer) override;
  int getStateSize() override { return kStateSize; }
  // The plain reset, then the biases, and Q when it is not singular; the second matrix is unused.
  virtual void reset(const Eigen::Matrix3d& Q, const Eigen::Matrix3d& unused,
                     const Eigen::Vector3d& gyroBias, const Eigen::Vector3d& accBias);

  const Eigen::Matrix3d& covariance() const { return s_.covariance; }
  const Eigen::Matrix3d& accNoise() const { return s_.accNoise; }
  const Eigen::Matrix3d& processNoise() const { return s_.processNoise; }
  double normDeviation() const { return s_.normDeviation; }
  int stillCount() const { return s_.stillCount; }

 private:
  // Copied with memcpy, so members must hold their data inline: a pointer or a dynamic-size matrix
  // would restore an address, not its contents.
  struct State {
    double timeScale = 1.0;
    Eigen::Matrix3d baseNoise = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d lastIncrement = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d processNoise = Eigen::Matrix3d::Identity();
    Eigen::Matrix3d accNoise = 5.0 * Eigen::Matrix3d::Identity();
    Eigen::Matrix3d magNoise = 5.0 * Eigen::Matrix3d::Identity();
    Eigen::Matrix3d jacobian = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d gain = Eigen::Matrix3d::Zero();
    Eigen::Vector3d innovation = Eigen::Vector3d::Zero();
    Eigen::Vector3d measuredDir = Eigen::Vector3d::Zero();
    Eigen::Vector3d predictedDir = Eigen::Vector3d::Zero();
    Eigen::Vector3d correction = Eigen::Vector3d::Zero();
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero();
    Eigen::Vector3d accBias = Eigen::Vector3d::Zero();
    // The bias is still in it, as processGyro subtracts that from the interpolated rates.
    Eigen::Vector3d prevRawGyro = Eigen::Vector3d::Zero();
    bool intervalSeen = false;
    double meanInterval = 0;
    // Grows with the gyro calls once initialised; processAcce uses it to cap the smoothing weight
    // of a young mean.
    int intervalCount = 0;
    // Zero means not seen yet: lastAccTime decides isReady, lastMagTime holds back the first
    // magnetometer update.
    double lastAccTime = 0, lastGyroTime = 0, lastMagTime = 0;
    double lastAccNorm = 0.98;
    double normJump = 0, normDeviation = 0;
    Eigen::Vector3d smoothedAcc = Eigen::Vector3d::Zero();
    double smoothFactor = 0.98;
    double smoothTimeConstant = 0.2122065907891938;
    double stillThreshold = 0.005;
    // Still gyro calls in a row, interpolated steps included; from 100 the gyro turn is held,
    // above 2000 the accelerometer correction too.
    int stillCount = 0;
  };
  static_assert(kBaseStateSize + sizeof(State) <= kStateSize, "filter state image too small");

  // Kalman update towards `measured` of the direction S * reference.
  void Update(const Eigen::Vector3d& reference, const Eigen::Matrix3d& noise, bool stillGate);

  State s_;
};

}  // namespace Stabilizer
}  // namespace vlm
