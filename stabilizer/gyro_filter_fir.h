// Finite-impulse-response low pass over the inertial sample stream.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <list>
#include <vector>

#include "stabilizer/gyro_data.h"

namespace vlm {

using FIRCoefficients = std::vector<double, Eigen::aligned_allocator<double>>;

// Hann-windowed sinc of `taps` weights with unit gain at zero frequency.
void createFIRCoefs(FIRCoefficients& coefs, double cutoff, double sampleRate, int taps);

class GyroFilterFIR {
 public:
  GyroFilterFIR();
  ~GyroFilterFIR() = default;

  // Adds the sample to the history and returns the weighted sum of the history, stamped with
  // the time of its middle sample.
  Stabilizer::GyroData filter(const Stabilizer::GyroData& sample);
  const FIRCoefficients& coefficients() const { return coefs; }

 private:
  FIRCoefficients coefs;
  std::list<Stabilizer::GyroData> history;
  uint32_t capacity;
};

}  // namespace vlm
