// OpenCV's Kernel keeps a reference to every UMat bound to it until the kernel has run (or its
// argument 0 is set again), and never drops them when a later argument fails to bind: the
// buffers would leak. Setting argument 0 again releases them.
#pragma once

#include <opencv2/core/ocl.hpp>

namespace vlm {
namespace stitcher_ostra {
namespace detail {

inline void releaseBoundBuffers(cv::ocl::Kernel& kernel) {
  int zero = 0;
  kernel.set(0, cv::ocl::KernelArg::Constant(&zero, 1));
}

}  // namespace detail
}  // namespace stitcher_ostra
}  // namespace vlm
