// The vector blocks of the colour kernels, one table per instruction set. Each set lives in its
// own translation unit compiled for that set only, so nothing wider than SSE2 runs before the
// processor check of cvt_color_kernels.cc has chosen a table.
//
// A row function converts a row (or row pair) from pixel x on, in whole blocks, and returns
// where its blocks stopped; the caller converts the rest pixel by pixel. The other arguments
// are those of the kernels' row bodies: cn is 3 or 4, bidx 0 or 2. 4:2:0 functions take
// the bottom row pointers null for a missing bottom row; NV12 reads and writes U, V pairs at u.
#pragma once

#include <cstdint>

// The blocks keep their small arrays of vectors in registers only when these loops are unrolled.
#define LUMO_CVT_UNROLL _Pragma("GCC unroll 16")
#define LUMO_CVT_INLINE __attribute__((always_inline))

namespace lumo {
namespace cvt_simd {

// With `stream`, the blocks write their whole vectors past the caches (for pictures far larger
// than them) and end with a store fence; every row pointer they store whole vectors at (all
// but planar chroma) is then 32-byte aligned.
using RgbTo420Row = int (*)(int x, int width, const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                            uint8_t* y1, uint8_t* u, uint8_t* v, int cn, int bidx, bool stream);
using Yuv420ToRgbRow = int (*)(int x, int width, const uint8_t* y0, const uint8_t* y1,
                               const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1,
                               int cn, int bidx, bool stream);
using PackedRow = int (*)(int x, int width, const uint8_t* s, uint8_t* d, int cn, int bidx,
                          bool stream);

// The grey forms: the full-range kernel luma of each eYuvEnc (0, 1), and OpenCV's BT.601 grey.
constexpr int kOpenCVGrey = 2;

// Indexed [eYuvEnc][eColorRange][planar 0 / NV12 1], [eYuvEnc][eColorRange] and [grey form].
struct RowFuns {
  RgbTo420Row rgb_to_420[2][2][2];
  Yuv420ToRgbRow yuv420_to_rgb[2][2][2];
  PackedRow rgb_to_444[2][2];
  PackedRow yuv444_to_rgb[2][2];
  PackedRow rgb_to_gray[3];
};

const RowFuns& Sse2Rows();
const RowFuns& Sse41Rows();
const RowFuns& Avx2Rows();

// Byte-shuffle masks of the SSSE3 and AVX2 blocks (each 128-bit lane is shuffled alike).
struct ShuffleMasks {
  alignas(16) uint8_t m[3][3][16];
};

// Store masks [part][channel]: output byte 16 * part + m is channel (byte % 3) of pixel byte / 3.
constexpr ShuffleMasks MakeStore3Masks() {
  ShuffleMasks s{};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k)
      for (int m = 0; m < 16; ++m) {
        const int b = 16 * j + m;
        s.m[j][k][m] = static_cast<uint8_t>(b % 3 == k ? b / 3 : 0x80);
      }
  return s;
}
// Masks [channel][half][k] that widen channel bytes of 16 three-byte pixels to 16-bit lanes:
// lane j of half h takes byte 3 (8h + j) + channel if it lies in 16-byte part h + k.
struct WordMasks {
  alignas(16) uint8_t m[3][2][2][16];
};
constexpr WordMasks MakeLoad3WordMasks() {
  WordMasks s{};
  for (int c = 0; c < 3; ++c)
    for (int h = 0; h < 2; ++h)
      for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 8; ++j) {
          const int b = 3 * (8 * h + j) + c;
          s.m[c][h][k][2 * j] = static_cast<uint8_t>(b / 16 == h + k ? b % 16 : 0x80);
          s.m[c][h][k][2 * j + 1] = 0x80;
        }
  return s;
}
inline constexpr WordMasks kLoad3Words = MakeLoad3WordMasks();
inline constexpr ShuffleMasks kStore3 = MakeStore3Masks();

// RGB side to 32-bit lanes: for 4 pixels, one vector of (R, G) 16-bit pairs and one of B.
// Masks [cn - 3][bidx / 2] pick the bytes out of a 16-byte window that starts at the group.
struct GroupMasks {
  alignas(16) uint8_t rg[2][2][16];
  alignas(16) uint8_t b[2][2][16];
};
constexpr GroupMasks MakeGroupMasks() {
  GroupMasks g{};
  for (int c = 0; c < 2; ++c)
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < 4; ++i) {
        const int base = i * (3 + c), bidx = 2 * s;
        g.rg[c][s][4 * i] = static_cast<uint8_t>(base + (bidx ^ 2));
        g.rg[c][s][4 * i + 1] = 0x80;
        g.rg[c][s][4 * i + 2] = static_cast<uint8_t>(base + 1);
        g.rg[c][s][4 * i + 3] = 0x80;
        g.b[c][s][4 * i] = static_cast<uint8_t>(base + bidx);
        g.b[c][s][4 * i + 1] = g.b[c][s][4 * i + 2] = g.b[c][s][4 * i + 3] = 0x80;
      }
  return g;
}
inline constexpr GroupMasks kGroupMasks = MakeGroupMasks();

}  // namespace cvt_simd
}  // namespace lumo
