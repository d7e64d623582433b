/*
 * Prepares gyro samples with two independent sliding windows. InertialStatistic turns running sums
 * into a window mean and a motion measure, and records the mean only when both are small;
 * JitterFilter compares a sample with its two neighbours.
 */
#include "stabilizer/inertial_statistic.h"

#include <algorithm>
#include <limits>

namespace vlm {

// The floor on windowSize keeps W - 2 * B at least 1, so the unsigned subtraction in Process
// cannot wrap.
InertialStatistic::InertialStatistic(int windowSize_, int halfWindow_)
    : windowSize(std::max(windowSize_, 2 * std::max(halfWindow_, 0) + 1)),
      halfWindow(std::max(halfWindow_, 0)),
      sums(static_cast<uint64_t>(windowSize) + 2),
      squareSums(static_cast<uint64_t>(windowSize) + 2 - 2 * static_cast<uint64_t>(halfWindow)) {}

void InertialStatistic::Clear() {
  sums.clear();
  squareSums.clear();
}

int InertialStatistic::Process(const Eigen::Vector3d& v, double /*t*/) {
  const uint64_t W = static_cast<uint64_t>(windowSize);
  const uint64_t B = static_cast<uint64_t>(halfWindow);
  const Eigen::Vector3d inf = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());

  sums.push_back(sums.empty() ? v : Eigen::Vector3d(sums.back() + v));
  const uint64_t n = sums.size();
  if (n > 2 * B) {
    // Sum of the newest B samples minus the sum of the B before them, so a constant offset
    // cancels.
    const Eigen::Vector3d d =
        (sums[n - 1] - 2.0 * sums[n - B - 1] + sums[n - 2 * B - 1]) / static_cast<double>(B + 1);
    const Eigen::Vector3d d2 = d.cwiseProduct(d);
    squareSums.push_back(squareSums.empty() ? d2 : Eigen::Vector3d(squareSums.back() + d2));
  }

  Eigen::Vector3d spread = inf;
  const uint64_t k = squareSums.size();
  if (k > W - 2 * B) {
    const Eigen::Vector3d r = squareSums.front();
    squareSums.pop_front();
    spread = (squareSums.back() - r) / static_cast<double>(k - 1);
  }
  Eigen::Vector3d mean = inf;
  // Until W + 1 sums exist the mean stays infinite and fails the still test below.
  if (n > W) {
    const Eigen::Vector3d r = sums.front();
    sums.pop_front();
    mean = (sums.back() - r) / static_cast<double>(n - 1);
  }
  if ((mean.array().abs() < meanThreshold).all() && (spread.array().abs() < spreadThreshold).all()) {
    lastStillMean = mean;
    lastStillSpread = spread;
  }
  return 0;
}

bool JitterFilter::filterGyrodata(const Stabilizer::GyroData& in, Stabilizer::GyroData& out) {
  window.push_back(in);
  if (window.size() != 3) {
    out = in;
    return false;
  }
  const Stabilizer::GyroData& p = window[0];
  const Stabilizer::GyroData& m = window[1];
  const Stabilizer::GyroData& nw = window[2];
  // Large only when the middle departs from both neighbours in a similar direction. The limit is
  // 1250: on one axis, 0, 40, 0 gives 1600 and is replaced, while the step 0, 40, 40 gives 0 and
  // stays.
  if ((m.gyro - nw.gyro).dot(m.gyro - p.gyro) > 2.0 * spikeThreshold * spikeThreshold) {
    Stabilizer::GyroData mid;
    mid.acc = (p.acc + nw.acc) / 2.0;
    mid.gyro = (p.gyro + nw.gyro) / 2.0;
    mid.mag = (p.mag + nw.mag) / 2.0;
    mid.time = m.time;
    out = mid;
  } else {
    out = m;
  }
  window.pop_front();
  return true;
}

}  // namespace vlm
