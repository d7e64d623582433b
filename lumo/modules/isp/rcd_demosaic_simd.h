// Vector forms of one RCD tile (internal to the RCD demosaicer). They compute exactly what the
// scalar tile body computes, lane by lane, in the same order of operations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo {
namespace isp {
namespace rcd_simd {

struct TileJob {
  const uint16_t* raw;  // the raw frame, rawStep samples per row
  ptrdiff_t rawStep;
  uint16_t* out;  // the three-channel output, outStep values per row
  ptrdiff_t outStep;
  int rows, cols;
  uint32_t filter;
  float maxValue, eps, epssq;
  bool rgb;
  int x, y, width, height;  // the tile
  float* scratch;  // ScratchFloats() floats, kept by the caller between tiles
};

// Work planes of one tile. Each window row holds its even columns, then its odd ones, so the
// pixels of one colour along a row are neighbours in memory. The size functions have internal
// linkage, so that no copy built for a wider instruction set can stand in for them.
constexpr int kPlanes = 9;
constexpr int kPadRows = 4;
constexpr int kHalfPad = 8;  // floats before each half row

// Floats from one half row to the next: room for the half, its pads and the lanes of a vector
// that runs past its end.
static inline ptrdiff_t HalfStride(int window_width) {
  return (static_cast<ptrdiff_t>(window_width + 1) / 2 + 2 * kHalfPad + 16 + 7) / 8 * 8;
}

// Floats of scratch a tile of this size needs (its window reaches 8 pixels past it).
static inline size_t ScratchFloats(int tile_width, int tile_height) {
  return static_cast<size_t>(2 * HalfStride(tile_width + 16)) *
         static_cast<size_t>(tile_height + 16 + 2 * kPadRows) * kPlanes;
}

void RunTileSse2(const TileJob& job);
void RunTileAvx2(const TileJob& job);

}  // namespace rcd_simd
}  // namespace isp
}  // namespace lumo
