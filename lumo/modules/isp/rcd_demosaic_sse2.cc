// The RCD rows on four lanes: SSE2, the x86-64 baseline.
#define RCD_LANES 4
#define RCD_NS sse2
#include "isp/rcd_demosaic_simd.inl"

namespace lumo {
namespace isp {
namespace rcd_simd {
void RunBandSse2(const BandJob& job) { sse2::RunBand(job); }
}  // namespace rcd_simd
}  // namespace isp
}  // namespace lumo
