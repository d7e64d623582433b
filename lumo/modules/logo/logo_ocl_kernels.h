// OpenCL C source of the logo painters: the sampling functions, then the placement and painting
// kernels. Every launch builds one program from both, in that order.
#pragma once

namespace vlm {
namespace OpenCL_kernel {

extern const char* const str_OCLProgram1;
extern const char* const str_OCLProgram2;

}  // namespace OpenCL_kernel
}  // namespace vlm
