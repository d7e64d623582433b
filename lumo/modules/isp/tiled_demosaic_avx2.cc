// The LDI and Simple tiles on eight lanes: built for AVX2, called only when the
// processor has it.
#define TILED_LANES 8
#define TILED_NS avx2
#include "isp/tiled_demosaic_simd.inl"

namespace lumo {
namespace isp {
namespace tiled_simd {
void LdiTileAvx2(const TileRows& rows) { avx2::LdiTile(rows); }
void SimpleTileAvx2(const TileRows& rows) { avx2::SimpleTile(rows); }
}  // namespace tiled_simd
}  // namespace isp
}  // namespace lumo
