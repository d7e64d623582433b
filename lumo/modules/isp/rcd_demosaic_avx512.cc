// The RCD rows on sixteen lanes: built for AVX-512, called only when the processor has it.
#define RCD_LANES 16
#define RCD_NS avx512
#include "isp/rcd_demosaic_simd.inl"

namespace lumo {
namespace isp {
namespace rcd_simd {
void RunBandAvx512(const BandJob& job) { avx512::RunBand(job); }
}  // namespace rcd_simd
}  // namespace isp
}  // namespace lumo
