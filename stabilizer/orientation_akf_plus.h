// Orientation filter that integrates the gyro freely and pulls a separate gravity alignment
// towards the long-term mean accelerometer direction.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <deque>

#include "stabilizer/gyro_filter_base.h"
#include "stabilizer/iir_filter.h"

namespace vlm {
namespace Stabilizer {

// Running mean over a window of samples (prefix sums).
class GravityEstimator {
 public:
  explicit GravityEstimator(int window = 15000) : windowLength(window) {}
  void Reset() { sums.clear(); }
  // Appends v; the unit direction of the window mean.
  Eigen::Vector3d estimate(const Eigen::Vector3d& v);
  size_t size() const { return sums.size(); }

 private:
  std::deque<Eigen::Vector3d> sums;
  int windowLength;
};

class OrientationAKFPlus : public IGyroFilterBase {
 public:
  OrientationAKFPlus();

  void reset() override;
  bool isReady() override { return true; }
  void setQ(double) override {}
  int processMain(const GyroData& sample) override;
  int processGyro(const Eigen::Vector3d& rate, double time) override;
  int processAcce(const Eigen::Vector3d& acceleration, double time) override;
  int processMag(const Eigen::Vector3d&, double) override { return 0; }
  double getDeylayTime() override { return 0.0005; }
  void update_mean_gravity(const Eigen::Vector3d& g);

  const Eigen::Quaterniond& gyroRotation() const { return gyroRotation_; }
  const Eigen::Quaterniond& gravityAlignment() const { return gravityAlignment_; }

 private:
  Eigen::Vector3d lastAcc = Eigen::Vector3d::Zero();
  iirf::IIRFilter gravityFilter;
  GravityEstimator gravityMean{15000};
  double lastGyroTime = 0;
  double lastAccTime = 0;
  Eigen::Quaterniond deltaRotation = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond gyroRotation_ = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond gravityAlignment_ = Eigen::Quaterniond::Identity();
  Eigen::Matrix3d covariance = 10.0 * Eigen::Matrix3d::Identity();
  Eigen::Matrix3d processNoise = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d gravityNoise = 20.0 * Eigen::Matrix3d::Identity();
  Eigen::Vector3d filteredGravity = Eigen::Vector3d::Zero();
  bool gyroSeen = false;
};

}  // namespace Stabilizer
}  // namespace vlm
