/*
 * Passes its calls straight to one GyroProcessImpl, which holds the state and the mutex, and
 * returns the results unchanged. Copying a GyroStabilizer copies only the shared pointer, so the
 * copies feed and read the same caches. The cache pointers handed out point into that object and
 * must not outlive its last owner.
 */
#include "stabilizer/gyro/gyro_stabilizer.h"

namespace vlm {
namespace Stabilizer {

GyroStabilizer::GyroStabilizer(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode)
    : impl_(std::make_shared<GyroProcessImpl>(gyroType, filterType, videoMode)) {}

int GyroStabilizer::inputGyroDataBatch(const GyroDataVector& samples, bool backward, bool aligned) {
  return impl_->inputGyroDataBatch(samples, backward, aligned);
}

int GyroStabilizer::inputGyroData(const GyroData& sample) {
  // Single samples arrive in raw axes, so aligned is false and the implementation turns them
  // according to the gyro type.
  return impl_->inputGyroData(sample, false);
}

int GyroStabilizer::getSmoothedMatrix(Eigen::Matrix3d* M, double time) {
  return impl_->getSmoothedMatrix(M, time);
}

int GyroStabilizer::getSmoothedQuaternion(Eigen::Quaterniond& out, double time) {
  return impl_->getSmoothedQuaternion(time, out);
}

int GyroStabilizer::getMultipleQuaternions(const TimestampVector& times, QuaternionVector& out) {
  return impl_->getMultipleQuaternions(times, out);
}

int GyroStabilizer::getPredictedMatrix(Eigen::Matrix3d* M, double dt) {
  return impl_->getPredictedMatrix(M, dt);
}

double GyroStabilizer::getAheadTimestamp() const { return impl_->getAheadTimestamp(); }
double GyroStabilizer::getTailTimestamp() const { return impl_->getTailTimestamp(); }
Deque<Eigen::Quaterniond>* GyroStabilizer::GetAllRotations() { return impl_->GetAllRotations(); }
Deque<double>* GyroStabilizer::GetAllTimestamps() { return impl_->GetAllTimestamps(); }

}  // namespace Stabilizer
}  // namespace vlm
