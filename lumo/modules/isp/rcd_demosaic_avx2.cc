// The RCD rows on eight lanes: built for AVX2, called only when the processor has it.
#define RCD_LANES 8
#define RCD_NS avx2
#include "isp/rcd_demosaic_simd.inl"

namespace lumo {
namespace isp {
namespace rcd_simd {
void RunBandAvx2(const BandJob& job) { avx2::RunBand(job); }
}  // namespace rcd_simd
}  // namespace isp
}  // namespace lumo
