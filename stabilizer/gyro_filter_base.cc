/*
 * Supplies the shared filter defaults: predicting the rotation from the current rate, and copying
 * the plain state to and from a heap image.
 */
#include "stabilizer/gyro_filter_base.h"

#include <cstdlib>
#include <cstring>

#include "stabilizer/rotation_helpers.h"

namespace vlm {
namespace Stabilizer {

int IGyroFilterBase::getPredictedGLMatrix(double dt, Eigen::Matrix3d& out) {
  Eigen::Matrix3d turn;
  so3FromMu(-dt * base_.omega, turn);
  out = turn * base_.R;
  return 0;
}

int IGyroFilterBase::save(void*& buffer) {
  // Zeroed because the image is larger than the struct, so its tail has fixed contents.
  void* image = std::calloc(1, kBaseStateSize);
  if (image == nullptr) throw std::bad_alloc();
  std::memcpy(image, &base_, sizeof(BaseState));
  buffer = image;
  return kBaseStateSize;
}

int IGyroFilterBase::load(void*& buffer) {
  std::memcpy(static_cast<void*>(&base_), buffer, sizeof(BaseState));
  return kBaseStateSize;
}

}  // namespace Stabilizer
}  // namespace vlm
