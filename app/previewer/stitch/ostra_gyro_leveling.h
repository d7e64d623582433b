// GyroLeveling: the levelling rotation of one photo from its single gyro record.
#pragma once

#include <Eigen/Core>
#include <memory>

#include "stabilizer/gyro_data.h"
#include "stitch/gyro_data.h"

class GyroLeveling {
 public:
  GyroLeveling(std::shared_ptr<vlm::ostra::GyroData> gyroData,
               vlm::Stabilizer::FILTERTYPE filterType)
      : gyroData(std::move(gyroData)), filterType(filterType) {}

  void setGravityCalibration(double x, double y, double z);
  Eigen::Matrix3d getLevelingMatrix();

  std::shared_ptr<vlm::ostra::GyroData> gyroData;
  vlm::Stabilizer::FILTERTYPE filterType;
  Eigen::Matrix3d calibrationRotation = Eigen::Matrix3d::Identity();
};
