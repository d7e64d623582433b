// vlm::FilterInterf: the root of the footage filters. A footage filter is fed the camera
// orientation of every sample of a footage, smooths it into a view orientation that keeps the
// view inside the valid image of the lens, and answers the view for any time. The root holds
// what every filter shares: the projection boundary, the camera-pose detector, the archived
// tuning fields, the rolling-shutter out-of-boundary test, the roll of a run of orientations
// and the boundary constraint by bisection, and it writes the first archive record.
//
//   auto filter = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kViewportFilter);
//   filter->setOffsetString(offset, true);
//   ... feed, commit ...
//   Eigen::Quaterniond view;
//   filter->getSmoothedFootageOrient(t, view);
//
// Quaternions are stored and archived x, y, z, w. One thread at a time; nothing locks.
#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lens/camera_params.h"
#include "lens/mem_stream.h"
#include "lens/project_boundry.h"
#include "stabilizer/gyro/camera_pose_detector.h"
#include "stabilizer/rotation_helpers.h"

namespace vlm {
namespace Stabilizer {

// The stabilisation a filter serves.
enum STABTYPE : int32_t {
  kStabOff = -1,
  kStill = 0,
  kZDirectional = 1,
  kFullDirectional = 2,
  kFreeFootage = 4,
  kBulletTime = 5,
  kBulletTime_Offline = 6,
  kBulletTimeZDirectional = 7,
  VLM_RELATIVE_HORIZON_LINE_REFINE = 8,
  VLM_ABSOLUTE_HORIZON_LINE_REFINE = 9,
  kBulletTimeMirt = 12,
  kStabOffWIthGravityAdjust = 13,
  kStabHyperlapse = 14,
  kStabSwingMotion = 15,
};

// The kinds made by FootageFilterBase_FIR::create.
enum FootageFilterType : int32_t {
  kViewportFilter = 0,
  kRotation3dFilter = 1,
  kAdaptiveViewportFilter = 2,
  kSplineFilter = 3,
  kAutoFovFilter = 4,
};

}  // namespace Stabilizer

class FilterInterf {
 public:
  // (camera = conj(reference), view in and out, time): true when the view leaves the image.
  typedef std::function<bool(const Eigen::Quaterniond&, Eigen::Quaterniond&, double)>
      OutOfBoundaryTest;

  FilterInterf();
  // The out-of-boundary test may refer to this filter: filters are never copied.
  FilterInterf(const FilterInterf&) = delete;
  FilterInterf& operator=(const FilterInterf&) = delete;
  virtual ~FilterInterf();

  // The pose detector first; the boundary only when the detector took the text.
  virtual bool setOffsetString(const std::string& offset, bool withRotate);
  virtual bool setSourceParameters(const VelmoraLens::CameraParams& params);
  // 0 on success, another value for an error (the view is still written).
  virtual int getSmoothedFootageOrient(double time, Eigen::Quaterniond& q) const = 0;
  // The archived tuning fields back to their defaults.
  virtual void resetParameters();
  virtual void dumpBoundry(const std::string& path) const;
  // Replaces outOfBoundary_ by the boundary's rolling-shutter test; false, changing nothing,
  // without a boundary or cameraOrientAt_.
  virtual bool setOutBoundaryWithRSFunction();
  // The record of this class ("FilterInterf"); always true.
  virtual bool achive(mem_ostream<>& out) const;
  // False for another header; a short record throws std::runtime_error.
  virtual bool load(mem_istream<>& in);
  virtual bool loadIgnoreHeader(mem_istream<>& in);

  // Roll (radians) of a run of orientations from the camera pose and the lens mounting.
  double CalcRoll(const QuaternionVector& orients);
  // A quarter turn more when the rendered aspect turns the lens's roll sideways.
  double correctRollWithRenderParams(double roll) const;
  // Moves `view` towards `ref` until outOfBoundary_ lets it in (seven halvings). False, with
  // `view` restored, when even `ref` is out.
  bool boundaryConstrainOrientWithRS(const Eigen::Quaterniond& ref, Eigen::Quaterniond& view,
                                     double time) const;
  // The same moving `out` towards `target`, tested against conj(ref).
  bool boundaryConstrainOrientWithRS(const Eigen::Quaterniond& ref,
                                     const Eigen::Quaterniond& target, double time,
                                     Eigen::Quaterniond& out) const;
  // Whether the smoothed view at `time` leaves the image; true without a boundary.
  bool checkIfOutOfBoundry(double time, double sweepTime, SweepMode mode,
                           const OrientationFunction& cameraOrientAt) const;

  std::shared_ptr<ProjectBoundry> projectBoundry_;
  Eigen::Vector3d paramAxisA_{0, 0, 1};
  double paramCosAngle_ = 0.984807753012208;
  bool rollFromPose_ = true;
  bool rollWithRenderParams_ = false;
  double paramAngle_ = 0.374606593415912;
  int32_t paramCount_ = 30;
  Eigen::Vector3d paramAxisB_{0, 0, 1};
  double paramValueA_ = 0;
  double paramValueB_ = 0;
  bool paramFlagA_ = false;
  int32_t paramIntA_ = 0;
  bool paramFlagB_ = true;
  bool boundaryConstrain_ = true;
  double sweepTime_ = 0.0167;
  SweepMode sweepMode_ = kSweepVertical;
  Stabilizer::STABTYPE stabType_ = Stabilizer::kFreeFootage;
  CameraPoseDetector poseDetector_;
  Eigen::Quaterniond referenceOrient_ = Eigen::Quaterniond::Identity();
  bool applyOffsetRotate_ = false;
  OrientationFunction cameraOrientAt_;
  OutOfBoundaryTest outOfBoundary_;

 protected:
  // The view function of the boundary tests: the smoothed view without the reference and the
  // boundary's render centre.
  Eigen::Quaterniond boundaryView(double time) const;
};

}  // namespace vlm
