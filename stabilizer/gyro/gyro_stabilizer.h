// The public gyro stabiliser: IMU samples in (singly or as a batch), time-stamped camera
// orientations out (smoothed from the cache, or predicted from the orientation filter).
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <memory>

#include "stabilizer/gyro/gyro_process_impl.h"

namespace vlm {
namespace Stabilizer {

class GyroStabilizer {
 public:
  GyroStabilizer(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode);
  virtual ~GyroStabilizer() = default;

  // 0, or -1 for an empty batch or a failed path. `backward` is honoured by FILTERTYPE 6 only;
  // `aligned` says the samples are already in the camera's axes.
  int inputGyroDataBatch(const GyroDataVector& samples, bool backward, bool aligned);
  // One raw-axis sample: 0, 1 while the jitter filter fills, -1 refused.
  int inputGyroData(const GyroData& sample);

  // 0 inside the cached span, 2 with fewer than two cached orientations, 3 at or after the
  // newest. GYROTYPE 3 turns matrices (never quaternions) by -30 degrees of yaw.
  int getSmoothedMatrix(Eigen::Matrix3d* M, double time);
  int getSmoothedQuaternion(Eigen::Quaterniond& out, double time);
  // One orientation per time (ascending times); -1 with nothing cached.
  int getMultipleQuaternions(const TimestampVector& times, QuaternionVector& out);
  // The filter's rotation turned by its rate over dt; -1 without an orientation filter.
  int getPredictedMatrix(Eigen::Matrix3d* M, double dt);

  // Oldest and newest cached time stamps, 0.0 when empty. These and the cache accessors take no
  // lock: do not call them while another thread feeds samples.
  double getAheadTimestamp() const;
  double getTailTimestamp() const;
  Deque<Eigen::Quaterniond>* GetAllRotations();
  Deque<double>* GetAllTimestamps();

 private:
  std::shared_ptr<GyroProcessImpl> impl_;
};

}  // namespace Stabilizer
}  // namespace vlm
