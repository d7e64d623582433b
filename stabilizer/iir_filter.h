// Butterworth design and three-channel IIR filtering (direct, zero-phase and one sample at a
// time). Signals are 3 x N matrices, one column per sample.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <deque>
#include <vector>

#include "stabilizer/gyro_data.h"

namespace vlm {
namespace iirf {

using Signal3 = Eigen::Matrix<double, 3, Eigen::Dynamic>;

// Butterworth low or high pass of `order` (at least 1); 0, or -1 on a bad order or pass type or
// an allocation failure (a and b then stay empty).
int getButterCoeff(int order, double sampleRate, double cutoff, std::vector<double>& a,
                   std::vector<double>& b, Stabilizer::FILTERPASSTYPE type);
// Butterworth denominator for a cut-off f as a fraction of Nyquist: n + 1 doubles from malloc
// (the caller frees them), or nullptr.
double* dcof_bwlp(int n, double f);

// a0 y(k) = sum b_j x(k-j) - sum_{j>=1} a_j y(k-j), from the initial state zi. a and b are
// normalised by a0 and padded to one length in place. 0, or -1 (a empty), -2 (a all zero),
// -3 (a0 zero).
int filter(std::vector<double>& b, std::vector<double>& a, const Signal3& x, Signal3& y,
           const Signal3& zi);
// Forward-backward filtering with odd padding and steady-state initial conditions. 0, or -1
// (too few columns or coefficients), -2 / -3 (a pass failed). y may be x.
int filtFilt(const std::vector<double>& b, const std::vector<double>& a, const Signal3& x,
             Signal3& y);

void add_index_range(std::vector<int>& indices, int start, int end, int step);
void add_index_const(std::vector<int>& indices, int value, size_t count);

// One 3-vector per call; true once as many samples as coefficients plus one have passed.
class IIRFilter {
 public:
  IIRFilter() = default;
  ~IIRFilter() = default;

  // feedback: a1 ... ap (without the leading 1); feedForward: b0 ... bq.
  void setCoeffs(const Eigen::VectorXd& feedback, const Eigen::VectorXd& feedForward);
  void Reset();
  bool Filter(const Eigen::Vector3d& x, Eigen::Vector3d& y);

 private:
  std::deque<Eigen::Vector3d> inputs;   // newest first
  std::deque<Eigen::Vector3d> outputs;  // newest first
  Eigen::VectorXd feedForward;
  Eigen::VectorXd feedback;
  int64_t sampleCount = 0;
  int64_t warmUp = 0;
};

}  // namespace iirf
}  // namespace vlm
