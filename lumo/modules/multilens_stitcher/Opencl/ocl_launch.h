// The OpenCL launch helpers under the names the stitcher's kernels use.
#pragma once

#include "Utils/ocl_launch.h"

namespace vlm {
namespace stitcher_ostra {
namespace detail {

using lumo::ocl_detail::isWholeBuffer;
using lumo::ocl_detail::KernelArgs;
using lumo::ocl_detail::run2d;

}  // namespace detail
}  // namespace stitcher_ostra
}  // namespace vlm
