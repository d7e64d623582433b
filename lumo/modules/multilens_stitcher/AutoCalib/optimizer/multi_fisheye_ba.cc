/*
 * Turns the lens parameters and matched points into one ceres problem, solves it and writes the
 * result back. The free function at the end drives a single problem object: float lists are copied
 * into flat double arrays, ceres receives pointers into those arrays, and the solver changes them
 * in place. The setters must therefore all run before the problem is built, and the parameter
 * arrays must not be resized afterwards. The caller's lists are touched only once the solver has
 * ended without failure.
 */
#include "multilens_stitcher/AutoCalib/optimizer/multi_fisheye_ba.h"

#include <glog/logging.h>

#include <opencv2/calib3d.hpp>
#include <string>

#include "lens/lens_type.h"
#include "multilens_stitcher/AutoCalib/optimizer/sphere_reproj_residual.h"

namespace {

constexpr int kLensCount = 6;
constexpr double kWeight = 500.0;
const std::string kRule(53, '=');

}  // namespace

int SolveWithRunCap(const ceres::Solver::Options& options, ceres::Problem* problem,
                    ceres::Solver::Summary* summary, int maxRuns) {
  int runs = 0;
  // The body runs before the test, so even a maxRuns of 0 makes one run. Each run starts again
  // from the initial trust region radius, but with the parameter values the previous run left in
  // the blocks.
  do {
    ceres::Solve(options, problem, summary);
    ++runs;
  } while (summary->termination_type == ceres::NO_CONVERGENCE && runs < maxRuns);
  if (summary->termination_type == ceres::NO_CONVERGENCE) {
    LOG(INFO) << "Bundle adjustment stopped after " << runs
              << " solver runs without convergence; keeping the values reached.";
  }
  return runs;
}

MultiFisheyeProblem::MultiFisheyeProblem() {
  // Every option this problem relies on, set explicitly: ceres 2.1's defaults differ in places.
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.initial_trust_region_radius = 1e4;
  options.max_trust_region_radius = 1e16;
  options.min_trust_region_radius = 1e-32;
  options.min_relative_decrease = 1e-3;
  options.min_lm_diagonal = 1e-6;
  options.max_lm_diagonal = 1e32;
  options.max_num_consecutive_invalid_steps = 5;
  // Meeting any one of these three tolerances ends a run as converged, which also ends the repeats
  // in SolveWithRunCap.
  options.function_tolerance = 1e-6;
  options.gradient_tolerance = 1e-10;
  options.parameter_tolerance = 1e-8;
  options.max_solver_time_in_seconds = 1e9;
  options.num_threads = 1;
  options.jacobi_scaling = true;
  options.use_nonmonotonic_steps = false;
  options.use_inner_iterations = false;
  options.minimizer_progress_to_stdout = false;
}

void MultiFisheyeProblem::setInitialExtrinc(int n,
                                            const std::vector<tagExtrincParams<float>>& extrinsics) {
  if (static_cast<int>(extrinsics.size()) != n) {
    CV_Error(-28, "extrinc size should be the same with num of camera.");
  }
  // The other setters size or check their arrays by this count, so this method has to be called
  // first.
  cameraNum = n;
  rotationParams.assign(static_cast<size_t>(6 * n), 0.0);
  for (int k = 0; k < n; ++k) {
    float v[3];
    extrinsics[k].getAxisAngle(v);
    // Negating a rotation vector gives the inverse rotation, so the solver works on the inverse of
    // each extrinsic rotation; getOptimizedCamParams negates again. With a stride of six, lens 2
    // fills entries 12 to 14 and leaves 15 to 17 at zero.
    for (int j = 0; j < 3; ++j) rotationParams[6 * k + j] = -static_cast<double>(v[j]);
  }
}

void MultiFisheyeProblem::setInitialParams(
    const std::vector<tagFisheyeIntrincParams<float>>& intrinsics) {
  // The count is still 0 until setInitialExtrinc has run, so calling this method first throws as
  // well.
  if (static_cast<int>(intrinsics.size()) != cameraNum || cameraNum != kLensCount) {
    CV_Error(-28, "instrinc size should be the same with num of camera.");
  }
  circleParams.assign(static_cast<size_t>(3 * cameraNum), 0.0);
  polyParams.assign(5, 0.0);
  for (int k = 0; k < cameraNum; ++k) {
    circleParams[3 * k] = intrinsics[k].cx;
    circleParams[3 * k + 1] = intrinsics[k].cy;
    circleParams[3 * k + 2] = intrinsics[k].radius;
  }
  // Only lens 0's coefficients enter the problem; those of the other lenses are ignored here and
  // replaced on the way back.
  for (int j = 0; j < 5; ++j) polyParams[j] = intrinsics[0].coeffs[j];
}

void MultiFisheyeProblem::setAbervDatas(const std::vector<std::vector<cv::Point_<float>>>& points,
                                        const std::vector<std::vector<cv::DMatch>>& matches) {
  // Points are flattened to x, y pairs, so point q of a lens starts at entry 2q. A lens without a
  // list in the input keeps an empty one.
  observedPoints.assign(static_cast<size_t>(cameraNum), {});
  for (int k = 0; k < cameraNum && k < static_cast<int>(points.size()); ++k) {
    observedPoints[k].reserve(2 * points[k].size());
    for (const cv::Point_<float>& p : points[k]) {
      observedPoints[k].push_back(p.x);
      observedPoints[k].push_back(p.y);
    }
  }
  observedMatches = matches;
  // Gives every lens a match list, empty if need be, because buildProblems indexes this by lens
  // number.
  observedMatches.resize(static_cast<size_t>(cameraNum));
}

void MultiFisheyeProblem::setParamBlocks(bool refineCenter, bool refineRadius,
                                         bool refineRotation) {
  if (!refineCenter && !refineRadius && !refineRotation) {
    CV_Error(-5, "At least one parameters should be refined.");
  }
  std::vector<int> held;
  // Indices of the circle entries that stay fixed: with the centre held and the radius free this
  // is {0, 1}, so only entry 2 moves.
  if (!refineCenter) held = {0, 1};
  if (!refineRadius) held.push_back(2);
  for (int k = 0; k < cameraNum; ++k) {
    double* circle = &circleParams[3 * k];
    problem.AddParameterBlock(circle, 3);
    if (held.size() == 3) {
      // A manifold without a free entry is a fatal error in ceres: hold the whole block.
      problem.SetParameterBlockConstant(circle);
    } else if (!held.empty()) {
      problem.SetManifold(circle, new ceres::SubsetManifold(3, held));
    }
  }
  for (int k = 0; k < cameraNum; ++k) problem.AddParameterBlock(&rotationParams[6 * k], 3);
  problem.AddParameterBlock(polyParams.data(), 5);
  // Lens 0 is the reference that getOptimizedCamParams expresses the other rotations against.
  problem.SetParameterBlockConstant(&rotationParams[0]);
  problem.SetParameterBlockConstant(polyParams.data());
  if (!refineRotation) {
    for (int k = 0; k < cameraNum; ++k) problem.SetParameterBlockConstant(&rotationParams[6 * k]);
  }
}

void MultiFisheyeProblem::buildProblems(int lensType, int /*lensVersion*/, bool refineCenter,
                                        bool refineRadius, bool refineRotation) {
  setParamBlocks(refineCenter, refineRadius, refineRotation);
  const float fov = static_cast<float>(getLensFov(lensType));
  for (int i = 0; i < cameraNum; ++i) {
    const int pointsI = static_cast<int>(observedPoints[i].size() / 2);
    for (const cv::DMatch& m : observedMatches[i]) {
      // The match joins point queryIdx of lens i to point trainIdx of lens c; an imgIdx of -1 is
      // skipped. A match of a lens with itself must be dropped too, since ceres rejects a residual
      // that lists the same parameter block twice.
      const int c = m.imgIdx;
      if (c == -1) continue;
      // Matches that point outside the lists cannot be evaluated; they add no residual.
      if (c < 0 || c >= cameraNum || c == i || m.queryIdx < 0 || m.queryIdx >= pointsI ||
          m.trainIdx < 0 || m.trainIdx >= static_cast<int>(observedPoints[c].size() / 2)) {
        continue;
      }
      auto* functor = new vlm::SphereReprojResidual(&observedPoints[i][2 * m.queryIdx],
                                                    &observedPoints[c][2 * m.trainIdx],
                                                    static_cast<double>(fov), kWeight);
      // The template numbers are three residuals, then the block sizes in the order of the
      // pointers passed, so both must change together. The problem owns the cost function and the
      // loss, hence no delete. The Huber loss grows linearly beyond a residual norm of 1: a norm
      // of 3 costs 5 rather than 9.
      problem.AddResidualBlock(
          new ceres::AutoDiffCostFunction<vlm::SphereReprojResidual, 3, 3, 3, 3, 3, 5>(functor),
          new ceres::HuberLoss(1.0), &circleParams[3 * i], &rotationParams[6 * i],
          &circleParams[3 * c], &rotationParams[6 * c], polyParams.data());
    }
  }
  options.linear_solver_type = ceres::DENSE_SCHUR;
  // Limit for one run; reaching it yields NO_CONVERGENCE, which SolveWithRunCap answers with
  // another run.
  options.max_num_iterations = 25;
}

// Returns lens k's rotation relative to lens 0: its own rotation times the inverse of lens 0's.
// Lens 0 thus comes out as the zero vector, and rotations of 1.1 and 0.1 about the same axis for
// lens k and lens 0 give 1.0.
void MultiFisheyeProblem::getOptimizedCamParams(int k, tagFisheyeIntrincParams<float>& intrinsics,
                                                float* rotationVector) const {
  intrinsics.cx = static_cast<float>(circleParams[3 * k]);
  intrinsics.cy = static_cast<float>(circleParams[3 * k + 1]);
  intrinsics.radius = static_cast<float>(circleParams[3 * k + 2]);
  // Rodrigues keeps the depth of its input, so single precision here is what makes the at<float>
  // reads of the result valid.
  cv::Mat r(3, 1, CV_32F);
  cv::Mat r0(3, 1, CV_32F);
  for (int j = 0; j < 3; ++j) {
    r.at<float>(j) = -static_cast<float>(rotationParams[6 * k + j]);
    r0.at<float>(j) = static_cast<float>(rotationParams[j]);
  }
  cv::Mat R0;
  cv::Mat Rk;
  cv::Rodrigues(r0, R0);
  cv::Rodrigues(r, Rk);
  cv::Mat out;
  cv::Rodrigues(cv::Mat(Rk * R0), out);
  for (int j = 0; j < 3; ++j) rotationVector[j] = out.at<float>(j);
  for (int j = 0; j < 5; ++j) intrinsics.coeffs[j] = static_cast<float>(polyParams[j]);
}

int MultiFisheyeBAOptimize_with_SphereReproj(
    std::vector<tagFisheyeIntrincParams<float>>& intrinsics,
    std::vector<tagExtrincParams<float>>& extrinsics,
    const std::vector<std::vector<cv::Point_<float>>>& points,
    const std::vector<std::vector<cv::DMatch>>& matches, bool refineCenter, bool refineRadius,
    bool refineRotation) {
  MultiFisheyeProblem ba;
  const int n = static_cast<int>(intrinsics.size());
  // This order matters: the second call throws unless there are six lenses, so intrinsics[0]
  // exists by the time buildProblems reads it.
  ba.setInitialExtrinc(n, extrinsics);
  ba.setInitialParams(intrinsics);
  ba.setAbervDatas(points, matches);
  ba.buildProblems(intrinsics[0].lensType, intrinsics[0].lensVersion, refineCenter, refineRadius,
                   refineRotation);
  ceres::Solver::Summary summary;
  SolveWithRunCap(ba.options, &ba.problem, &summary, kMaxBundleAdjustmentRuns);
  // Only FAILURE is rejected; a problem still unconverged after the last permitted run goes on to
  // the write-back below.
  if (summary.termination_type == ceres::FAILURE) {
    LOG(INFO) << "Failed To Optimize BA problem.";
    LOG(INFO) << kRule;
    LOG(INFO) << summary.BriefReport();
    LOG(INFO) << kRule;
    LOG(INFO) << summary.FullReport();
    LOG(INFO) << kRule;
    return -2;
  }
  LOG(INFO) << kRule;
  LOG(INFO) << summary.BriefReport();
  LOG(INFO) << kRule;
  LOG(INFO) << summary.FullReport();
  LOG(INFO) << kRule;
  for (int k = 0; k < n; ++k) {
    ba.getOptimizedCamParams(k, intrinsics[k], extrinsics[k].rotationVector);
  }
  return 0;
}
