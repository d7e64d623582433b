// The angle about x by which a list of rotations follows another on the right: the calibrator
// snaps its ring onto the ideal ring with it.
#pragma once

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <opencv2/core.hpp>
#include <vector>

// Residual of one matrix pair: the rotation vector of T * Rx(theta) * S^T.
struct RotationResidual {
  RotationResidual(const double* targetRotation, const double* sourceRotation)
      : targetRotation(targetRotation), sourceRotation(sourceRotation) {}

  template <typename T>
  bool operator()(const T* angle, T* residual) const {
    const T axisAngle[3] = {angle[0], T(0), T(0)};
    T rx[9];
    ceres::AngleAxisToRotationMatrix(axisAngle, ceres::RowMajorAdapter3x3(rx));
    T trx[9];  // T_k * Rx
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        T sum(0);
        for (int k = 0; k < 3; ++k) sum += targetRotation[3 * r + k] * rx[3 * k + c];
        trx[3 * r + c] = sum;
      }
    }
    T m[9];  // (T_k * Rx) * S_k^T
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        T sum(0);
        for (int k = 0; k < 3; ++k) sum += trx[3 * r + k] * sourceRotation[3 * c + k];
        m[3 * r + c] = sum;
      }
    }
    ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(static_cast<const T*>(m)),
                                     residual);
    return true;
  }

  const double* targetRotation;  // nine values, row by row
  const double* sourceRotation;
};

class RotationRefinerProblem {
 public:
  RotationRefinerProblem();

  void buildProblems(const std::vector<double>& source, const std::vector<double>& target,
                     double initialAngle);
  void solve();
  void getRefineRotationVecRef(std::vector<double>& out) const;

  double angle = 0;
  std::vector<double> sourceMatrices;
  std::vector<double> targetMatrices;
  ceres::Problem problem;
  ceres::Solver::Options options;
};

// (theta, 0, 0) into `rotationVector` (3 x 1 float) with first[k] ~ second[k] * Rx(theta). Both
// lists hold continuous 3 x 3 float matrices; `second` at least as many as `first`. Always 0;
// an empty first list leaves theta 0.
int RotationRefinerOptimize(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
                            cv::Mat& rotationVector);
