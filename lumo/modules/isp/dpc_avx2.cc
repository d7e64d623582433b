// The defect pixel correction rows on sixteen lanes: built for AVX2, called only when the
// processor has it.
#define DPC_LANES 16
#define DPC_NS avx2
#include "isp/dpc_simd.inl"

namespace lumo {
namespace isp {
namespace dpc_simd {
int ExcessRowAvx2(const uint16_t* up, const uint16_t* mid, const uint16_t* down, uint16_t* out,
                  int cols) {
  return avx2::ExcessRow(up, mid, down, out, cols);
}
int FlagRowAvx2(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int cols,
                uint16_t black, int* flagged, int* end) {
  return avx2::FlagRow(up, mid, down, cols, black, flagged, end);
}
}  // namespace dpc_simd
}  // namespace isp
}  // namespace lumo
