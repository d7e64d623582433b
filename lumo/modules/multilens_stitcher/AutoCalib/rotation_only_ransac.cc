/*
 * Estimates the rotation R for which R * rays2[k] agrees with rays1[k] in as many pairs as
 * possible. RotationOnlyRansac repeatedly draws two pairs, lets one of the two-point solvers build
 * a 3 x 3 correlation matrix that arun turns into a rotation, and scores it with CountInliers. The
 * best hypothesis is carried across passes and returned as found, without a refit to its inliers.
 */
#include "multilens_stitcher/AutoCalib/rotation_only_ransac.h"

#include <Eigen/LU>
#include <Eigen/SVD>
#include <cmath>
#include <ctime>
#include <random>
#include <utility>

#include "logging/llog.h"

namespace vlm {
namespace {

constexpr int kPasses = 5;
constexpr int kInitialIterationEstimate = 10;
constexpr int kEnoughInliers = 25;
// These bounds keep log(q) finite and below zero, so the trial estimate never divides by zero.
constexpr double kMinOutlierShare = 2.220446049250313e-16;
constexpr double kMaxOutlierShare = 0.9999999999999998;

// Draws for one call. Seeded by default with the time in whole seconds, so two calls in the same
// second draw the same sequence.
class UniformRandomGenerator {
 public:
  explicit UniformRandomGenerator(uint32_t seed) : engine_(seed) {}
  uint32_t Next() { return engine_(); }

 private:
  std::mt19937 engine_;
};

typedef Eigen::Matrix3d (*TwoPointSolver)(const RayList&, const RayList&, int, int);

int CountInliers(const RayList& rays1, const RayList& rays2, size_t n, const Eigen::Matrix3d& r,
                 double threshold, std::vector<int>* indices) {
  int count = 0;
  for (size_t k = 0; k < n; ++k) {
    const double error = 1.0 - rays1[k].dot(r * rays2[k]);
    if (error <= threshold) {  // false for NaN
      ++count;
      if (indices != nullptr) indices->push_back(static_cast<int>(k));
    }
  }
  return count;
}

}  // namespace

Eigen::Matrix3d arun(const Eigen::MatrixXd& H) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::MatrixXd& u = svd.matrixU();
  Eigen::MatrixXd v = svd.matrixV();
  Eigen::Matrix3d r = v * u.transpose();
  // A negative determinant means a reflection. Singular values are sorted in decreasing order, so
  // flipping the last column of V changes the weakest direction.
  if (r.determinant() < 0) {
    v.col(2) = -v.col(2);
    r = v * u.transpose();
  }
  return r;
}

// Uses the rays as they are, with no mean taken off. Two pairs give a matrix of rank two at most,
// and arun supplies the third axis.
Eigen::Matrix3d twopt_centredRotationOnly(const RayList& rays1, const RayList& rays2, int i,
                                          int j) {
  const Eigen::Matrix3d h =
      rays2[i] * rays1[i].transpose() + rays2[j] * rays1[j].transpose();
  return arun(h);
}

Eigen::Matrix3d twopt_rotationOnly(const RayList& rays1, const RayList& rays2, int i, int j) {
  const Eigen::Vector3d a = (rays1[i] + rays1[j]) / 3;
  const Eigen::Vector3d b = (rays2[i] + rays2[j]) / 3;
  const Eigen::Matrix3d h = (rays2[i] - b) * (rays1[i] - a).transpose() +
                            (rays2[j] - b) * (rays1[j] - a).transpose();
  return arun(h);
}

bool RotationOnlyRansac(const RayList& rays1, const RayList& rays2, Eigen::Matrix3d& R,
                        std::vector<int>& inliers, double threshold, int maxIterations,
                        int solver) {
  return RotationOnlyRansac(rays1, rays2, R, inliers, threshold, maxIterations, solver,
                            static_cast<uint32_t>(std::time(nullptr)));
}

bool RotationOnlyRansac(const RayList& rays1, const RayList& rays2, Eigen::Matrix3d& R,
                        std::vector<int>& inliers, double threshold, int maxIterations,
                        int solver, uint32_t seed) {
  inliers.clear();
  const size_t n = rays1.size();
  LCHECK_GE(rays2.size(), n) << "every ray needs its match";
  if (n < 2) return false;  // a hypothesis needs two pairs
  const int limit = maxIterations < 1 ? 0 : maxIterations;
  const TwoPointSolver solve = solver != 0 ? twopt_rotationOnly : twopt_centredRotationOnly;
  std::vector<int> perm(n);
  for (size_t k = 0; k < n; ++k) perm[k] = static_cast<int>(k);
  UniformRandomGenerator random(seed);

  int best = 0;
  bool found = false;
  Eigen::Matrix3d bestRotation = Eigen::Matrix3d::Identity();
  for (int pass = 0; pass < kPasses; ++pass) {
    // The demanded confidence rises with each pass: 0.99, 0.999 and so on up to 0.999999.
    const double confidence = 1.0 + (-0.01) * std::pow(0.1, pass);
    const double logFailure = std::log(1.0 - confidence);
    // Starts afresh in each pass while best is kept, so a pass that improves nothing ends after 10
    // trials, or sooner at the limit.
    double needed = kInitialIterationEstimate;
    for (int t = 0; needed > t; ++t) {
      // The first two steps of a shuffle: the second draw leaves out position 0, so the two
      // indices always differ.
      std::swap(perm[0], perm[random.Next() % n]);
      std::swap(perm[1], perm[1 + random.Next() % (n - 1)]);
      const Eigen::Matrix3d hypothesis = solve(rays1, rays2, perm[0], perm[1]);
      const int count = CountInliers(rays1, rays2, n, hypothesis, threshold, nullptr);
      if (count > best) {
        best = count;
        found = true;
        bestRotation = hypothesis;
        const double w = static_cast<double>(count) / static_cast<double>(n);
        double q = 1.0 - w * w;
        if (q < kMinOutlierShare) q = kMinOutlierShare;
        if (q > kMaxOutlierShare) q = kMaxOutlierShare;
        // Trials needed to draw two inliers at least once with this confidence. With half the
        // pairs as inliers, q = 0.75 and log(0.01) / log(0.75) is just over 16, so the pass runs
        // to 17 trials.
        needed = logFailure / std::log(q);
      }
      // Tested after the trial, so a limit of 0 still allows one hypothesis per pass.
      if (t == limit) break;
    }
    if (best > kEnoughInliers) break;
  }
  // As with too few rays, R is left untouched and inliers stays empty.
  if (!found) return false;
  R = bestRotation;
  CountInliers(rays1, rays2, n, R, threshold, &inliers);
  return true;
}

}  // namespace vlm
