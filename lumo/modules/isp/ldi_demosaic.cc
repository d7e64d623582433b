/*
 * Rebuilds three colours per pixel from a mosaic of single samples by interpolating differences
 * between colours, which vary less than the colours themselves. Wide enough images go to a vector
 * tile routine when the level allows it; the rest take three scalar phases over the tiles. The
 * phases depend on each other: the second reads the green written by the first, and the third
 * reads all three channels at the red and blue sites. A phase must therefore be complete in
 * neighbouring tiles before the next one starts.
 */
#include "isp/ldi_demosaic.h"

#include <algorithm>
#include <cstdlib>

#include "isp/tiled_demosaic_simd.h"

namespace lumo {
namespace isp {

namespace {

// Weighted mean of four differences, weights inversely proportional to the gradients.
inline int WeightedEstimate(const int g[4], const int d[4]) {
  // Every gradient must be at least 1, or the reciprocals divide by zero; the callers add 1 for
  // this.
  const float f0 = static_cast<float>(g[0]), f1 = static_cast<float>(g[1]);
  const float f2 = static_cast<float>(g[2]), f3 = static_cast<float>(g[3]);
  const float inv = ((1.f / f0 + 1.f / f1) + 1.f / f2) + 1.f / f3;
  // Weights are parts of 128, cut to integers, so the sum can fall short of 128 and the result is
  // divided by the real sum. Gradients {1, 1, 2, 2} give weights {42, 42, 21, 21}, sum 126;
  // differences {10, 10, 4, 4} then yield 1008 / 126 = 8.
  const int w0 = static_cast<int>((128.f / f0) / inv), w1 = static_cast<int>((128.f / f1) / inv);
  const int w2 = static_cast<int>((128.f / f2) / inv), w3 = static_cast<int>((128.f / f3) / inv);
  return (w0 * d[0] + w1 * d[1] + w2 * d[2] + w3 * d[3]) / (w0 + w1 + w2 + w3);
}

}  // namespace

void LDIDemosaic::runCPU() {
  const uint16_t* raw = inMat_.ptr<uint16_t>();
  uint16_t* out = outMat_.ptr<uint16_t>();
  // Strides count 16-bit elements, not bytes, to match the pointer arithmetic below.
  const ptrdiff_t rs = static_cast<ptrdiff_t>(inMat_.step1());
  const ptrdiff_t os = static_cast<ptrdiff_t>(outMat_.step1());
  const uint32_t filter = filter_;
  const int maxv = static_cast<int>(maxValue_);
  // An estimate can leave the valid range, and a bare cast to 16 bits would wrap: 10 - 30 must
  // become 0, not 65516.
  auto clamp = [maxv](int v) { return static_cast<uint16_t>(std::min(std::max(v, 0), maxv)); };

  const SimdLevel level = cols_ >= tiled_simd::kMinCols ? simdLevel_ : SimdLevel::kScalar;
  if (level != SimdLevel::kScalar) {
    const auto tile = level == SimdLevel::kAvx2 ? tiled_simd::LdiTileAvx2
                                                : tiled_simd::LdiTileSse2;
    // A single phase: the vector routine is called once per tile.
    runTiled(1, [&](int, int, const Tile& t) {
      tiled_simd::RunWithPlanes({raw, rs, out, os, filter, maxv, nullptr, rows_, cols_, t.x, t.y,
                                 t.ownedWidth, t.ownedHeight, nullptr},
                                tile);
    });
    return;
  }

  // Pass 1: green; pass 2: the other colour at red and blue; pass 3: red and blue at green.
  runTiled(3, [&](int phase, int, const Tile& t) {
    for (int y = t.y; y < t.y + t.ownedHeight; ++y) {
      const uint16_t* r = raw + y * rs;
      uint16_t* o = out + y * os;
      for (int x = t.x; x < t.x + t.ownedWidth; ++x) {
        const int c = FC(y, x, filter);
        const int C = r[x];
        uint16_t* px = o + 3 * x;
        const int N1 = r[x - rs], S1 = r[x + rs], W1 = r[x - 1], E1 = r[x + 1];
        // Samples up to two rows and columns away are read unchecked, so each owned pixel needs
        // that margin in the input.
        const int N2 = r[x - 2 * rs], S2 = r[x + 2 * rs], W2 = r[x - 2], E2 = r[x + 2];
        if (phase == 0) {
          if (c == kGreen) {
            px[1] = static_cast<uint16_t>(C);
            continue;
          }
          // Green minus own colour in each direction, with the own colour at the green neighbour
          // taken as the mean of the samples on either side. With C = 100, N2 = 120 and N1 = 150
          // the north difference is 150 - 110 = 40.
          const int d[4] = {N1 - ((C + N2) >> 1), S1 - ((C + S2) >> 1), W1 - ((C + W2) >> 1),
                            E1 - ((C + E2) >> 1)};
          const int ns = std::abs(N1 - S1), we = std::abs(W1 - E1);
          // Each term compares samples of one colour, so a gradient measures change in the scene
          // and not the offset between colours. The two side columns count half.
          const int g[4] = {
              std::abs(C - N2) + ns + 1 + (std::abs(W1 - r[x - 2 * rs - 1]) >> 1) +
                  (std::abs(E1 - r[x - 2 * rs + 1]) >> 1),
              std::abs(C - S2) + ns + 1 + (std::abs(W1 - r[x + 2 * rs - 1]) >> 1) +
                  (std::abs(E1 - r[x + 2 * rs + 1]) >> 1),
              std::abs(C - W2) + we + 1 + (std::abs(N1 - r[x - rs - 2]) >> 1) +
                  (std::abs(S1 - r[x + rs - 2]) >> 1),
              std::abs(C - E2) + we + 1 + (std::abs(N1 - r[x - rs + 2]) >> 1) +
                  (std::abs(S1 - r[x + rs + 2]) >> 1)};
          px[1] = clamp(C + WeightedEstimate(g, d));
        } else if (phase == 1) {
          if (c == kGreen) continue;
          const int G = px[1];
          const uint16_t* up = o - os;
          const uint16_t* down = o + os;
          // The diagonal neighbours of a red site are blue and those of a blue site red, so they
          // supply the missing colour directly.
          const int NW = r[x - rs - 1], NE = r[x - rs + 1], SW = r[x + rs - 1], SE = r[x + rs + 1];
          const int gnw = up[3 * (x - 1) + 1], gne = up[3 * (x + 1) + 1];
          const int gsw = down[3 * (x - 1) + 1], gse = down[3 * (x + 1) + 1];
          const int d[4] = {NW - gnw, NE - gne, SW - gsw, SE - gse};
          const int g[4] = {
              std::abs(C - r[x - 2 * rs - 2]) + std::abs(gnw - G) + std::abs(NW - SE) + 1,
              std::abs(C - r[x - 2 * rs + 2]) + std::abs(gne - G) + std::abs(NE - SW) + 1,
              std::abs(C - r[x + 2 * rs - 2]) + std::abs(gsw - G) + std::abs(NE - SW) + 1,
              std::abs(C - r[x + 2 * rs + 2]) + std::abs(gse - G) + std::abs(NW - SE) + 1};
          px[c] = clamp(G + WeightedEstimate(g, d));
          // Colour code c is stored in channel 2 - c. The own sample goes there, and the opposite
          // colour, whose code is 2 - c, goes to channel c.
          px[2 - c] = static_cast<uint16_t>(C);
        } else {
          if (c != kGreen) continue;
          const int G = C;
          const int ns = std::abs(N1 - S1), we = std::abs(W1 - E1);
          // These weights come from the raw samples alone, so one set serves both missing colours.
          const int g[4] = {
              std::abs(N2 - G) + ns + 1 + (std::abs(W1 - r[x - 2 * rs - 1]) >> 1) +
                  (std::abs(E1 - r[x - 2 * rs + 1]) >> 1),
              std::abs(S2 - G) + ns + 1 + (std::abs(W1 - r[x + 2 * rs - 1]) >> 1) +
                  (std::abs(E1 - r[x + 2 * rs + 1]) >> 1),
              std::abs(W2 - G) + we + 1 + (std::abs(N1 - r[x - rs - 2]) >> 1) +
                  (std::abs(S1 - r[x + rs - 2]) >> 1),
              std::abs(E2 - G) + we + 1 + (std::abs(N1 - r[x - rs + 2]) >> 1) +
                  (std::abs(S1 - r[x + rs + 2]) >> 1)};
          // The four direct neighbours are red or blue sites, complete since the previous phase.
          // This phase writes only green sites, so it never changes what another tile is reading.
          const uint16_t* n = o - os + 3 * x;
          const uint16_t* s = o + os + 3 * x;
          const uint16_t* w = px - 3;
          const uint16_t* e = px + 3;
          // Steps over channel 1, the green already stored in the first phase.
          for (int ch = 0; ch < 3; ch += 2) {
            const int d[4] = {n[ch] - n[1], s[ch] - s[1], w[ch] - w[1], e[ch] - e[1]};
            px[ch] = clamp(G + WeightedEstimate(g, d));
          }
        }
      }
    }
  });
}

}  // namespace isp
}  // namespace lumo
