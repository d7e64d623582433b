#include "stitch/ostra_gyro_leveling.h"

#include "logging/llog.h"
#include "stabilizer/gyro/gyro_stabilizer.h"
#include "stabilizer/rotation_helpers.h"
#include "stitch/ostra_stabilizer.h"

void GyroLeveling::setGravityCalibration(double x, double y, double z) {
  LLOG(I) << "gyro calibration:" << x << ";" << y << ";" << z;
  vlm::so3FromTwoVecN(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(x, y, z), calibrationRotation);
}

Eigen::Matrix3d GyroLeveling::getLevelingMatrix() {
  vlm::Stabilizer::GyroStabilizer s(static_cast<vlm::Stabilizer::GYROTYPE>(3), filterType,
                                    static_cast<vlm::Stabilizer::VIDEOMODE>(1));
  vlm::ostra::GyroData g = gyroData ? *gyroData : vlm::ostra::GyroData();
  LLOG(I) << g.gx << ";" << g.gy << ";" << g.gz << ";" << g.ax << ";" << g.ay << ";" << g.az;
  vlm::Stabilizer::GyroData sample;
  sample.acc = Eigen::Vector3d(g.ax, g.ay, g.az);
  sample.gyro = Eigen::Vector3d(g.gx, g.gy, g.gz);
  // The stabiliser's spike filter holds samples back until its three-sample window is full
  // (answer 1); the photo's one record is repeated until it reaches the orientation filter.
  for (int fed = 0; fed < 3 && s.inputGyroData(sample) == 1; ++fed) {
  }
  Eigen::Matrix3d p = Eigen::Matrix3d::Identity();
  s.getPredictedMatrix(&p, 0.0);
  return PreviewYawTurn() * calibrationRotation * p;
}
