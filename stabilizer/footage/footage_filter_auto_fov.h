// vlm::FootageFilterAutoFov: the rotation-3D filter with an automatic field of view. commit
// smooths the orientations, finds per sample the widest view that stays inside the lens
// boundary (CalMaxFovLimit), then a path of views under those limits that narrows early enough
// before a tight spot and widens only after room has lasted a while (CalFovsByDP), and smooths
// it (SmoothFovs).
//
//   auto f = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kAutoFovFilter);
//   f->setFovRange(fov, 1.1);
//   ... feed, commit ...
//   double fov = f->getAutoFov(t);
//
// FOVs are real (spherical) view angles in radians. commit writes into the shared boundary and
// runs the per-sample boundary tests on parallel rows: cameraOrientAt_ must be callable from
// several threads. One thread at a time otherwise.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "lens/stereoscopic_project_boundry.h"
#include "stabilizer/footage/footage_rotation3d_filter.h"

namespace vlm {

// The odd kernel sizes of one smoothing pass over m samples with the given window: the
// largest size inside, edges growing from 1 towards it; 0 for a sample without a size.
std::vector<int> SmoothFovSizes(int m, int window);

class FootageFilterAutoFov : public FootageRotation3dFilter_FIR {
 public:
  // (boundary, camera orientation, view orientation, time): true when the view leaves it.
  typedef std::function<bool(std::shared_ptr<ProjectBoundry>, const Eigen::Quaterniond&,
                             Eigen::Quaterniond&, double)>
      BoundaryTest;

  FootageFilterAutoFov();
  ~FootageFilterAutoFov() override;

  // -1 without a boundary, with one that is not stereographic, or before a range was set;
  // otherwise 0.
  int commit() override;
  void clear() override;
  // The results below are 1 for true and 0 for false.
  int setDynamicFov(double fov, double rangeDegrees) override;
  int setDynamicStereoFov(double stereoFov, double distance, double rangeDegrees) override;
  // Prints a warning and answers false when the range is wider than the path can narrow
  // through in its look-ahead; the range stays set.
  int setFovRange(double fov, double ratio) override;
  int setStereoFovRange(double stereoFov, double distance, double ratio) override;
  // The FOV of the nearest sample; maxFov before a commit.
  double getAutoFov(double t) const override;
  double getAutoStereoFov(double t, double distance) const override;
  double getMaxFov() const override;
  double getMaxStereoFov(double distance) const override;
  double getMinFov() const override;
  double getMinStereoFov(double distance) const override;
  int getSmoothedTrack(DoubleVector& times, QuaternionVector& orients,
                       DoubleVector& fovs) const override;
  int setSmoothedTrack(const DoubleVector& times, const QuaternionVector& orients,
                       const DoubleVector& fovs) override;

  // Per sample the widest FOV, at least 1e-6, at which the smoothed view stays inside. False
  // without a stereographic boundary.
  bool CalMaxFovLimit();
  // The FOV path under maxFovLimits; always 0.
  int CalFovsByDP();
  // Adaptive Gaussian smoothing of autoFovs that keeps every value under its limit.
  void SmoothFovs(int passes, int window);

  bool fovConfigured = false;
  double fovUpperBound = 3.141592653589793;
  double fovLowerBound = 0.5235987755982988;
  double maxFov = 3.141592653589793;
  double minFov = 0.5235987755982988;
  double currentFov = 3.141592653589793;
  DoubleVector autoFovs;
  DoubleVector maxFovLimits;
  // The path parameters at 40 samples per second until a commit computes them.
  int32_t lookAheadFrames = 140;
  int32_t reactionFrames = 60;
  double decreaseStep = 0.0125 * 0.017453292519943295;
  double increaseStep = 0.0125 * 0.017453292519943295;
  double increaseScale = 0.008726646259971648;
  double increaseMargin = 0;
  double minLimitMargin = 0.003490658503988659;
  int32_t increaseDelayFrames = 60;
  int32_t leadFrames = 60;
  BoundaryTest boundaryTest;

 private:
  typedef std::vector<std::shared_ptr<StereoscopicProjectBoundry>> BoundaryList;

  void CalInitMaxFovLimit(double step, DoubleVector& ladder,
                          const std::shared_ptr<StereoscopicProjectBoundry>& boundary,
                          BoundaryList& ladderBoundaries, BoundaryList& levelBoundaries,
                          std::vector<int>& level, int levels);
  void RefineMaxFovLimit(int levels, double step, DoubleVector& ladder,
                         BoundaryList& ladderBoundaries, const std::vector<int>& level);
  bool outAt(const std::shared_ptr<StereoscopicProjectBoundry>& boundary, size_t i);
};

}  // namespace vlm
