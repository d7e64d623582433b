// OstraStabilizer: the gyro stabiliser of one previewed moment. Holds the loaded samples, the
// levelling rotation of the gravity calibration and, for the four-lens VR180 mode, a viewport
// filter over the whole recording; answers the view rotation at a time of the video. Made by
// PreviewerEx::initGyroStabilizer on the stitch thread; no lock.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <memory>

#include "stabilizer/footage/footage_filter_fir.h"
#include "stabilizer/gyro/gyro_stabilizer.h"
#include "stitch/gyro_manager.h"

class OstraStabilizer {
 public:
  OstraStabilizer(vlm::Stabilizer::GYROTYPE gyroType, vlm::Stabilizer::FILTERTYPE filterType);

  void setGravityCalibration(double x, double y, double z);
  // True when at least one sample of the manager's window went to the stabiliser.
  bool feedGyroWindow(const Eigen::Vector3d& calibration, vlm::Stabilizer::GYROTYPE type,
                      bool correct);
  void prepareViewportFilter(double yaw);
  // t: seconds after the start of the video.
  Eigen::Matrix3d getRotation(double t);

  vlm::Stabilizer::GYROTYPE gyroType;
  vlm::Stabilizer::FILTERTYPE filterType;
  std::shared_ptr<vlm::Stabilizer::GyroStabilizer> gyroStabilizer;
  std::shared_ptr<GyroManager> gyroManager;
  std::shared_ptr<vlm::FootageFilterBase_FIR> viewportFilter;
  Eigen::Matrix3d levelRotation = Eigen::Matrix3d::Identity();
  double gyroStartTime = 0;
  double viewportYaw = 0;
};

// The longest span a viewport filter is fed over (24 h): a longer one is no recording, and its
// 0.025 s feed would not end.
constexpr double kMaxGyroFeedSpan = 24.0 * 3600.0;

// The rotation by 30 degrees about the vertical axis that every gyro preview ends with.
Eigen::Matrix3d PreviewYawTurn();
