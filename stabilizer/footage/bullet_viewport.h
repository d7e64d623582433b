// Bullet-time and swing view paths, answered from motion tracks that the footage analysis
// fills in: vlm::BulletViewportAlys (the camera circles a subject about an axis and the view
// keeps looking at it) and vlm::CameraSwingMotion (the camera swings and the view follows a
// direction track with a controlled roll). A track is a list of directions with as many
// increasing times. Queries take the time in seconds and answer the identity (the axis query
// globalAxis_, the up query z) where the tracks they need are empty.
#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <utility>
#include <vector>

#include "stabilizer/rotation_helpers.h"

namespace vlm {

class BulletViewportAlys {
 public:
  Eigen::Vector3d GetGlobalRotateAxis(double time) const;
  Eigen::Vector3d GetRotateAxisLeftUpRay(double time) const;
  Eigen::Quaterniond GetBulletRotation(double time) const;

  Eigen::Matrix3Xd rotateAxes_;  // a column per entry of axisTimes_
  std::vector<double> axisTimes_;
  Eigen::Vector3d globalAxis_{0, 0, 1};
  Vector3dVector targetDirs_;
  std::vector<double> targetTimes_;
  bool hasUpRay_ = false;
  int32_t upRayBegin_ = 0;
  int32_t upRayEnd_ = 0;
  double elevation_ = 0;  // radians
  int32_t bulletMode_ = 0;
  int32_t useTimedAxes_ = 0;
};

class CameraSwingMotion {
 public:
  typedef std::vector<std::pair<int32_t, int32_t>> PeriodVector;  // first, last roll index

  // From track 1 when `track` is set, else track 0.
  Eigen::Quaterniond getViewPortRotation(double time, bool track) const;

  std::vector<double> rollTimes_;
  std::vector<double> rollAngles_;  // radians
  Eigen::Vector3d swingRefAxis_{0, 0, 1};
  PeriodVector segments0_, segments1_;
  Vector3dVector segAxes0_, segAxes1_;
  Vector3dVector dirs0_;
  std::vector<double> dirTimes0_;
  Vector3dVector dirs1_;
  std::vector<double> dirTimes1_;
};

}  // namespace vlm
