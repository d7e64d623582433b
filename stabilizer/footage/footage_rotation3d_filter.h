// vlm::FootageRotation3dFilter_FIR: smooths the full 3-D view orientation of a footage. The
// stabilisation type picks the smoothing of commit (windowed smoothing inside the lens
// boundary, first-person motion, relative or absolute horizon levelling, bullet time, a view
// following the analysed camera motion) and the view built by getSmoothedFootageOrient.
//
//   auto f = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kRotation3dFilter);
//   f->stabType_ = vlm::Stabilizer::kFreeFootage;
//   for (...) f->feed(cameraOrient, t, 0);
//   f->commit();
//   f->getSmoothedFootageOrient(t, view);
//
// commit writes into the shared boundary (roll, render centre, rounded lens orientation). One
// thread at a time.
#pragma once

#include <Eigen/Geometry>
#include <vector>

#include "stabilizer/footage/footage_filter_fir.h"

namespace vlm {

// Window of the rotation-3D smoothing for a mean time step: truncate(3 / dt), at least 35.
int Rotation3dWindow(double dt);
// Window of the automatic field of view: truncate(2 / dt + 0.5), at least 35.
int AutoFovWindow(double dt);

// The render-centre orientation from the base orientation and the roll, by the render-centre
// mode (a half turn about z appended in mode 0).
void UpdateRenderCentre(ProjectBoundry& boundary);

// The levelling step of the relative horizon refine: q snapped to the nearest quarter turn of
// roll when within 38 degrees of it; views within 10 degrees of vertical are kept.
Eigen::Quaterniond LevelToQuarterTurn(const Eigen::Quaterniond& q);

// The levelling step of the absolute horizon refine: `smoothed` (a copy of `fed` on entry)
// gets the level orientation of every view away from the vertical, the correction held through
// near-vertical passages and faded back over 45 samples; `targets` the corrections.
void LevelAbsoluteHorizon(const QuaternionVector& fed, QuaternionVector& smoothed,
                          QuaternionVector& targets);

class FootageRotation3dFilter_FIR : public FootageFilterBase_FIR {
 public:
  FootageRotation3dFilter_FIR();
  ~FootageRotation3dFilter_FIR() override;

  // 0 on success; 2 when nothing was committed (q untouched). Type 0 always (0, 0, 1, 0).
  int getSmoothedFootageOrient(double time, Eigen::Quaterniond& q) const override;
  bool achive(mem_ostream<>& out) const override;
  bool load(mem_istream<>& in) override;
  bool loadIgnoreHeader(mem_istream<>& in) override;
  void setMinTimeStep(double step) override;
  void setCenterViewPort(const Eigen::Vector3d& centre) override;
  // Stores conj(q); a positive value adds its stabilise angle to the limit list.
  void feed(const Eigen::Quaterniond& q, double time, double value) override;
  // -1 without a boundary (the smoothed list is then the fed copy), otherwise 0.
  int commit() override;
  void clear() override;
  // Share of smoothed orientations that turn `axis` more than `angle` off the horizon; 0 when
  // nothing was smoothed.
  double getTiltedRatio(const Eigen::Vector3d& axis, double angle) const override;
  // A size estimate; writes nothing.
  int exportState(std::vector<char>& out) override;
  int getSmoothedTrack(DoubleVector& times, QuaternionVector& orients,
                       DoubleVector& fovs) const override;
  int setSmoothedTrack(const DoubleVector& times, const QuaternionVector& orients,
                       const DoubleVector& fovs) override;

  // Smoothed orientation at a time (slerp between the neighbouring samples, not renormalised).
  Eigen::Quaterniond lookupRotation(double t) const;
  void lookupRotationAndCameraUp(double t, Eigen::Quaterniond& q, Eigen::Vector3d& up) const;

  // The smoothings of the stabilisation types.
  void OptOrientWithFPVMotion(int window, bool withRS);
  void OptOrientWithRelativeHorizonRefine(int window, bool withRS);
  void OptOrientWithAbsoluteHorizonRefine(int window, bool withRS);
  void OptOrientWithAbsoluteHorizonRectify(int window);
  // q keeps its view's forward axis and gets the roll of horizonUp (carried near the vertical).
  void RectifyAbsoluteHorizon(Eigen::Quaterniond& q);
  // A camera-up vector per sample that stays level where it can and does not spin near the
  // vertical.
  void refineCameraUp();
  // 0 with a motion axis; 1 when nothing was fed or at most 50 views are tilted.
  int analysisCameraMotion(Eigen::Vector3d& up, Eigen::Vector3d& axis) const;

  Eigen::Vector3d centerViewPort{0, 0, 1};
  Eigen::Quaterniond reservedQuat{0, 0, 0, 0};
  double archivedAngle = 1.0471975511965976;
  double archivedCosine = 0.7071067811865476;
  int32_t archivedCount = 10;
  Eigen::Vector3d horizonUp{0, 0, 1};
  Eigen::Vector3d motionUp{0, 0, 1};
  Eigen::Vector3d motionAxis{0, 1, 0};
  int32_t motionStatus = -1;
  double minTimeStep = 0.033;
  double invMinTimeStep = 30.3030303030303;
  Vector3dVector cameraUps;

 protected:
  // The render-centre orientation of the boundary; identity without one.
  Eigen::Quaterniond renderCentre() const;
  // Boundary steps shared with the automatic field of view: rounded lens orientation, roll
  // reset, render centre.
  void prepareBoundary();
  // Mean time step of the timestamps (0.033 for a single one).
  double meanTimeStep() const;
  // Roll of the fed list into the boundary.
  void setUpRoll();
  // Constrained box filter then the iterated window filter.
  void constrainedSmoothing(int window);
};

}  // namespace vlm
