// Sample-stream filters run before orientation filtering: gyro bias from still windows, and
// removal of single-sample gyro spikes.
#pragma once

#include <Eigen/Core>

#include <deque>

#include "stabilizer/gyro_data.h"

namespace vlm {

// Takes the mean rate of a long still window as the gyro bias. Constant time per sample
// (prefix sums).
class InertialStatistic {
 public:
  InertialStatistic(int windowSize, int halfWindow);

  int Process(const Eigen::Vector3d& v, double t);
  const Eigen::Vector3d& GetLastStillMeanValue() const { return lastStillMean; }
  const Eigen::Vector3d& GetLastStillSpread() const { return lastStillSpread; }
  // Empties the windows; the last still mean stays.
  void Clear();

 private:
  Eigen::Vector3d lastStillMean = Eigen::Vector3d::Zero();
  Eigen::Vector3d lastStillSpread = Eigen::Vector3d::Zero();
  int windowSize;
  int halfWindow;
  double spreadThreshold = 5e-06;
  double meanThreshold = 0.03;
  Deque<Eigen::Vector3d> sums;
  Deque<Eigen::Vector3d> squareSums;
};

// Keeps the last three samples and replaces a middle gyro spike by the mean of its neighbours;
// the output is one sample late.
class JitterFilter {
 public:
  bool filterGyrodata(const Stabilizer::GyroData& in, Stabilizer::GyroData& out);
  void reset() { window.clear(); }

 private:
  std::deque<Stabilizer::GyroData> window;
  double spikeThreshold = 25.0;
};

}  // namespace vlm
