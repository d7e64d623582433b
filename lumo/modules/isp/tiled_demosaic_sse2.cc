// The LDI and Simple tiles on four lanes: SSE2, the x86-64 baseline.
#define TILED_LANES 4
#define TILED_NS sse2
#include "isp/tiled_demosaic_simd.inl"

namespace lumo {
namespace isp {
namespace tiled_simd {
void LdiTileSse2(const TileRows& rows) { sse2::LdiTile(rows); }
void SimpleTileSse2(const TileRows& rows) { sse2::SimpleTile(rows); }
}  // namespace tiled_simd
}  // namespace isp
}  // namespace lumo
