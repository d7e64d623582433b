// Vector forms of the LDI and Simple tiles (internal to those demosaicers). Each lane is
// one pixel of a row, lanes two columns apart so that they share a colour; every lane computes
// the scalar pass's formulas exactly, so the result is the same byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumo {
namespace isp {
namespace tiled_simd {

struct TileRows {
  const uint16_t* raw;  // the raw frame, rawStep samples per row
  ptrdiff_t rawStep;
  uint16_t* out;  // the three-channel output, outStep values per row
  ptrdiff_t outStep;
  uint32_t filter;
  int maxValue;
  const int* invgrad;  // Simple's weight table
  int rows, cols;  // of the frame
  int x, y, width, height;  // the pixels the pass writes
  uint16_t* planes;  // PlaneScratch() values, zero when first made, kept by the caller
};

// A tile keeps what its passes read around it in planes, one per channel, reaching kRing
// pixels past it, so that it reads them with whole-vector loads (sizes with internal linkage,
// as in RCD's).
constexpr int kRing = 2;
static inline ptrdiff_t PlaneStride(int width) { return width + 2 * kRing + 32; }
static inline size_t PlaneScratch(int width, int height) {
  return 3 * static_cast<size_t>(height + 2 * kRing) * static_cast<size_t>(PlaneStride(width));
}

// A row's last vector reads up to 2 * 8 + 3 samples past its last pixel, into the next row,
// which holds that many only in frames this wide; narrower frames take the scalar passes.
constexpr int kMinCols = 48;

// Runs run(rows) with planes from a buffer kept per thread (a fresh one per tile costs page
// faults).
void RunWithPlanes(TileRows rows, const std::function<void(const TileRows&)>& run);

// The three passes of LDI over one tile, and the two of Simple: each computes what it reads
// around its tile itself, so tiles need not wait for each other.
void LdiTileSse2(const TileRows& rows);
void LdiTileAvx2(const TileRows& rows);
void SimpleTileSse2(const TileRows& rows);
void SimpleTileAvx2(const TileRows& rows);

}  // namespace tiled_simd
}  // namespace isp
}  // namespace lumo
