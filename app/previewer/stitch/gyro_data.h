// The gyro record of one photo of the multi-lens camera.
#pragma once

namespace vlm {
namespace ostra {

struct GyroData {
  double gx = 0, gy = 0, gz = 0;  // angular rate
  double ax = 0, ay = 0, az = 1.0;  // acceleration
  double gravityX = 0, gravityY = 0, gravityZ = 1.0;  // gravity calibration
};

}  // namespace ostra
}  // namespace vlm
