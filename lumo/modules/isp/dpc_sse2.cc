// The defect pixel correction rows on eight lanes: SSE2, the x86-64 baseline.
#define DPC_LANES 8
#define DPC_NS sse2
#include "isp/dpc_simd.inl"

namespace lumo {
namespace isp {
namespace dpc_simd {
int ExcessRowSse2(const uint16_t* up, const uint16_t* mid, const uint16_t* down, uint16_t* out,
                  int cols) {
  return sse2::ExcessRow(up, mid, down, out, cols);
}
int FlagRowSse2(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int cols,
                uint16_t black, int* flagged, int* end) {
  return sse2::FlagRow(up, mid, down, cols, black, flagged, end);
}
}  // namespace dpc_simd
}  // namespace isp
}  // namespace lumo
