/*
 * Smooths inertial samples with fixed weights: the constructor designs 13 taps once, and each
 * filter call slides the history by one sample and sums it against them.
 */
#include "stabilizer/gyro_filter_fir.h"

#include <cmath>

namespace vlm {

void createFIRCoefs(FIRCoefficients& coefs, double cutoff, double sampleRate, int taps) {
  const int n = taps > 0 ? taps : 0;
  coefs.assign(static_cast<size_t>(n), 0.0);
  if (n == 0) return;
  constexpr double kTwoPi = 6.283185307179586;
  const double centre = n * 0.5;
  const double omega = kTwoPi * cutoff / sampleRate;
  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    const double w = (1.0 - std::cos(kTwoPi * j / n)) * 0.5;
    const double x = j - centre;
    // The ratio tends to omega / pi at x = 0, which occurs only for even n; 13 taps have their
    // centre at 6.5.
    coefs[j] = x == 0.0 ? w * omega / M_PI : std::sin(omega * x) * w / (x * M_PI);
    sum += coefs[j];
  }
  for (double& h : coefs) h /= sum;
}

GyroFilterFIR::GyroFilterFIR() {
  createFIRCoefs(coefs, 20.0, 300.0, 13);
  capacity = static_cast<uint32_t>(coefs.size());
}

Stabilizer::GyroData GyroFilterFIR::filter(const Stabilizer::GyroData& sample) {
  if (history.size() >= capacity && !history.empty()) history.pop_front();
  history.push_back(sample);
  const size_t s = history.size();
  Stabilizer::GyroData out;
  out.acc.setZero();
  out.gyro.setZero();
  out.mag.setZero();
  size_t k = 0;
  for (const Stabilizer::GyroData& h : history) {
    // The newest sample always meets the last weight: with one sample held, only coefs[12] is
    // used.
    const double w = coefs[capacity - s + k];
    out.acc += w * h.acc;
    out.gyro += w * h.gyro;
    out.mag += w * h.mag;
    if (k == s / 2) out.time = h.time;
    ++k;
  }
  return out;
}

}  // namespace vlm
