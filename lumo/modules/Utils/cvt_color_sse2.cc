// The colour kernels' vector blocks for SSE2, the x86-64 baseline.
#include <emmintrin.h>

#include <type_traits>

#include "Utils/cvt_color_kernels.h"
#include "Utils/cvt_color_simd.h"

namespace lumo {
namespace cvt_simd {
namespace {
#include "Utils/cvt_color_sse.inc"
// clang-format off
#include "Utils/cvt_color_blocks.inc"
// clang-format on
constexpr RowFuns kRows = MakeRows();
}  // namespace

const RowFuns& Sse2Rows() { return kRows; }

}  // namespace cvt_simd
}  // namespace lumo
