// The colour kernels' vector blocks for SSE4.1 processors (byte shuffles and rounded multiplies
// of SSSE3). Compiled with -msse4.1: called only after the processor check.
#include <smmintrin.h>

#include <type_traits>

#include "Utils/cvt_color_kernels.h"
#include "Utils/cvt_color_simd.h"

#if !defined(__SSE4_1__)
#error "cvt_color_sse41.cc must be compiled for SSE4.1"
#endif

namespace lumo {
namespace cvt_simd {
namespace {
#include "Utils/cvt_color_sse.inc"
// clang-format off
#include "Utils/cvt_color_blocks.inc"
// clang-format on
constexpr RowFuns kRows = MakeRows();
}  // namespace

const RowFuns& Sse41Rows() { return kRows; }

}  // namespace cvt_simd
}  // namespace lumo
