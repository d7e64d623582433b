// Kernel set-up shared by the OpenCL back ends (colour pass, logo overlay, stitcher kernels).
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

namespace lumo {
namespace ocl_detail {

// Kernels address a buffer from its start with rows back to back, so only a whole, continuous
// matrix may be handed over.
inline bool isWholeBuffer(const cv::UMat& m) {
  return !m.empty() && m.isContinuous() && m.offset == 0;
}

// Sets arguments in order; after the first failure nothing more is set and ok() is false.
class KernelArgs {
 public:
  explicit KernelArgs(cv::ocl::Kernel& kernel) : kernel_(kernel) {}
  KernelArgs& in(const cv::UMat& m) { return add(cv::ocl::KernelArg::PtrReadOnly(m)); }
  KernelArgs& out(cv::UMat& m) { return add(cv::ocl::KernelArg::PtrWriteOnly(m)); }
  KernelArgs& inout(cv::UMat& m) { return add(cv::ocl::KernelArg::PtrReadWrite(m)); }
  KernelArgs& num(int v) { return addValue(v); }
  KernelArgs& num(float v) { return addValue(v); }
  bool ok() const { return ok_; }

 private:
  KernelArgs& add(const cv::ocl::KernelArg& arg) {
    if (ok_) ok_ = kernel_.set(index_++, arg) >= 0;
    return *this;
  }
  template <typename T>
  KernelArgs& addValue(T v) {
    if (ok_) ok_ = kernel_.set(index_++, &v, sizeof(v)) >= 0;
    return *this;
  }
  cv::ocl::Kernel& kernel_;
  int index_ = 0;
  bool ok_ = true;
};

// Synchronous run over width x height in 16 x 16 groups (OpenCV rounds the range up to whole
// groups; the kernels test their bounds).
inline bool run2d(cv::ocl::Kernel& kernel, int width, int height) {
  if (width <= 0 || height <= 0) return true;
  size_t global[2] = {static_cast<size_t>(width), static_cast<size_t>(height)};
  size_t local[2] = {16, 16};
  return kernel.run(2, global, local, true);
}

}  // namespace ocl_detail
}  // namespace lumo
