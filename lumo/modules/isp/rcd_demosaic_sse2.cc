// The RCD tile on four lanes: SSE2, the x86-64 baseline.
#define RCD_LANES 4
#define RCD_NS sse2
#include "isp/rcd_demosaic_simd.inl"

namespace lumo {
namespace isp {
namespace rcd_simd {
void RunTileSse2(const TileJob& job) { sse2::RunTile(job); }
}  // namespace rcd_simd
}  // namespace isp
}  // namespace lumo
