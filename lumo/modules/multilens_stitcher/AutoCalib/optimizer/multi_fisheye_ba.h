// Bundle adjustment of the six lenses' image circles and rotations from features matched between
// lenses: one sphere reprojection residual per match, lens 0's rotation and the shared lens
// polynomial held fixed.
#pragma once

#include <ceres/ceres.h>

#include <opencv2/core.hpp>
#include <vector>

#include "lens/calib_extrinsics.h"
#include "lens/fisheye_camera.h"

// Solver runs that end at the iteration limit are followed by another run from the values
// reached, at most this many runs in all (1000 iterations), so an oscillating problem ends.
constexpr int kMaxBundleAdjustmentRuns = 40;

// Runs ceres::Solve again while it ends in NO_CONVERGENCE, at most `maxRuns` runs; returns the
// number of runs made, `summary` that of the last.
int SolveWithRunCap(const ceres::Solver::Options& options, ceres::Problem* problem,
                    ceres::Solver::Summary* summary, int maxRuns);

class MultiFisheyeProblem {
 public:
  MultiFisheyeProblem();

  void setInitialExtrinc(int n, const std::vector<tagExtrincParams<float>>& extrinsics);
  void setInitialParams(const std::vector<tagFisheyeIntrincParams<float>>& intrinsics);
  void setAbervDatas(const std::vector<std::vector<cv::Point_<float>>>& points,
                     const std::vector<std::vector<cv::DMatch>>& matches);
  void buildProblems(int lensType, int lensVersion, bool refineCenter, bool refineRadius,
                     bool refineRotation);
  void setParamBlocks(bool refineCenter, bool refineRadius, bool refineRotation);
  void getOptimizedCamParams(int k, tagFisheyeIntrincParams<float>& intrinsics,
                             float* rotationVector) const;

  int cameraNum = 0;
  std::vector<double> circleParams;    // 3 a lens: centre x, centre y, radius
  std::vector<double> rotationParams;  // 6 a lens: minus the rotation vector, then 3 unused
  std::vector<double> polyParams;      // p0..p4 shared by all lenses
  std::vector<std::vector<double>> observedPoints;
  std::vector<std::vector<cv::DMatch>> observedMatches;
  ceres::Problem problem;
  ceres::Solver::Options options;
};

// Refines the lists in place: 0 when the solver ended in any state but FAILURE, -2 (lists
// unchanged) when it failed. Throws cv::Exception -28 for list lengths other than six (equal
// for both lists) and -5 when all three switches are false.
int MultiFisheyeBAOptimize_with_SphereReproj(
    std::vector<tagFisheyeIntrincParams<float>>& intrinsics,
    std::vector<tagExtrincParams<float>>& extrinsics,
    const std::vector<std::vector<cv::Point_<float>>>& points,
    const std::vector<std::vector<cv::DMatch>>& matches, bool refineCenter, bool refineRadius,
    bool refineRotation);
