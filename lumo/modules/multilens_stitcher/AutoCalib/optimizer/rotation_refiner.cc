/*
 * Fits one angle about x to all matrix pairs at once, as a Ceres least-squares problem.
 * RotationRefinerOptimize flattens the pairs to doubles and takes the starting angle from pair 0;
 * buildProblems adds one three-value residual per pair on the shared angle, and solve then updates
 * that angle in place. The residuals point into the refiner's own members, so buildProblems has to
 * come before solve.
 */
#include "multilens_stitcher/AutoCalib/optimizer/rotation_refiner.h"

#include <opencv2/calib3d.hpp>

RotationRefinerProblem::RotationRefinerProblem() {
  // The values this solver was tuned with; several differ from ceres 2.1's own defaults.
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 50;
  options.function_tolerance = 1e-6;
  options.gradient_tolerance = 1e-10;
  options.parameter_tolerance = 1e-8;
  options.num_threads = 1;
  options.minimizer_progress_to_stdout = false;
}

void RotationRefinerProblem::buildProblems(const std::vector<double>& source,
                                           const std::vector<double>& target,
                                           double initialAngle) {
  // The copies come before any pointer is taken: the residuals keep raw addresses into these two
  // members, so neither vector may be resized while the problem is in use.
  sourceMatrices = source;
  targetMatrices = target;
  angle = initialAngle;
  problem.AddParameterBlock(&angle, 1);
  const size_t n = sourceMatrices.size() / 9;
  for (size_t k = 0; k < n && 9 * k + 9 <= targetMatrices.size(); ++k) {
    // The problem owns the cost function and that owns the functor, so nothing is deleted here.
    // The null loss means plain squared error, in which an outlying pair counts in full.
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<RotationResidual, 3, 1>(
            new RotationResidual(&targetMatrices[9 * k], &sourceMatrices[9 * k])),
        nullptr, &angle);
  }
}

void RotationRefinerProblem::solve() {
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
}

void RotationRefinerProblem::getRefineRotationVecRef(std::vector<double>& out) const {
  out.assign({angle, 0.0, 0.0});
}

namespace {

// Tests size, type and layout, not orthogonality. Continuity is what lets ptr<float>() be read as
// nine values in a row.
bool IsRotationMatrix(const cv::Mat& m) {
  return m.rows == 3 && m.cols == 3 && m.type() == CV_32FC1 && m.isContinuous();
}

}  // namespace

int RotationRefinerOptimize(const std::vector<cv::Mat>& first, const std::vector<cv::Mat>& second,
                            cv::Mat& rotationVector) {
  std::vector<double> source;
  std::vector<double> target;
  double theta0 = 0;
  const size_t n = first.size() <= second.size() ? first.size() : second.size();
  bool valid = n > 0;
  for (size_t k = 0; k < n && valid; ++k) {
    valid = IsRotationMatrix(first[k]) && IsRotationMatrix(second[k]);
  }
  // With an empty list or a badly shaped matrix the refiner is never built up, its angle stays 0
  // and the output is the zero vector.
  RotationRefinerProblem refiner;
  if (valid) {
    for (size_t k = 0; k < n; ++k) {
      const float* s = first[k].ptr<float>();
      const float* t = second[k].ptr<float>();
      source.insert(source.end(), s, s + 9);
      target.insert(target.end(), t, t + 9);
    }
    const cv::Mat m = second[0] * first[0].t();
    cv::Mat v;
    cv::Rodrigues(m, v);
    theta0 = static_cast<double>(v.at<float>(0));
    refiner.buildProblems(source, target, theta0);
    refiner.solve();
  }
  std::vector<double> result;
  refiner.getRefineRotationVecRef(result);
  if (rotationVector.rows != 3 || rotationVector.cols != 1 || rotationVector.type() != CV_32FC1) {
    rotationVector.create(3, 1, CV_32FC1);
  }
  for (int k = 0; k < 3; ++k) rotationVector.at<float>(k) = static_cast<float>(result[k]);
  return 0;
}
