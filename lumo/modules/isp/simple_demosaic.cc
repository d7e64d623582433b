/*
 * Fills in the two missing colours at each raw sample and writes three 16-bit values per pixel,
 * blue first and red last. The scalar path makes two phases over the tiles: green first, then red
 * and blue from colour differences. The second phase reads green at neighbouring pixels, also
 * across tile edges, so green has to be finished there before it starts. Frames that are wide
 * enough go to the vector tile functions in a single phase instead.
 */
#include "isp/simple_demosaic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "isp/tiled_demosaic_simd.h"

namespace lumo {
namespace isp {

std::vector<int> invgrad;

namespace {
// An index is the sum of three absolute differences of 16-bit samples, at most 3 * 65535 = 196605,
// so these 196608 entries cover it without a bounds check.
constexpr int kInvGradSize = 0x30000;
std::once_flag invgrad_once;
}  // namespace

void InitInvGrad() {
  std::call_once(invgrad_once, [] {
    std::vector<int> table(kInvGradSize);
    int n = 0;
#if defined(__SSE2__)
    // Four entries at a time; the vector square root and division round as the scalar ones.
    const __m128 sixteen = _mm_set1_ps(16.f), scale = _mm_set1_ps(1024.f);
    for (; n + 4 <= kInvGradSize; n += 4) {
      const __m128 x = _mm_cvtepi32_ps(_mm_setr_epi32(n + 4, n + 5, n + 6, n + 7));
      const __m128 w = _mm_mul_ps(_mm_div_ps(sixteen, _mm_sqrt_ps(x)), scale);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(table.data() + n), _mm_cvttps_epi32(w));
    }
#endif
    // The size is a multiple of four, so this loop has entries to fill only in builds without
    // SSE2.
    for (; n < kInvGradSize; ++n) {
      table[n] = static_cast<int>((16.f / std::sqrt(static_cast<float>(n + 4))) * 1024.f);
    }
    invgrad = std::move(table);
  });
}

void SimpleDemosaic::runCPU() {
  InitInvGrad();
  const int* wt = invgrad.data();
  const uint16_t* raw = inMat_.ptr<uint16_t>();
  uint16_t* out = outMat_.ptr<uint16_t>();
  const ptrdiff_t rs = static_cast<ptrdiff_t>(inMat_.step1());
  const ptrdiff_t os = static_cast<ptrdiff_t>(outMat_.step1());
  const uint32_t filter = filter_;
  const int maxv = static_cast<int>(maxValue_);
  auto clamp = [maxv](int v) { return static_cast<uint16_t>(std::min(std::max(v, 0), maxv)); };
  auto green = [&](int y, int x) -> int { return out[y * os + 3 * x + 1]; };

  const SimdLevel level = cols_ >= tiled_simd::kMinCols ? simdLevel_ : SimdLevel::kScalar;
  if (level != SimdLevel::kScalar) {
    const auto tile = level == SimdLevel::kAvx2 ? tiled_simd::SimpleTileAvx2
                                                : tiled_simd::SimpleTileSse2;
    runTiled(1, [&](int, int, const Tile& t) {
      tiled_simd::RunWithPlanes({raw, rs, out, os, filter, maxv, wt, rows_, cols_, t.x, t.y,
                                 t.ownedWidth, t.ownedHeight, nullptr},
                                tile);
    });
    return;
  }

  runTiled(2, [&](int phase, int, const Tile& t) {
    for (int y = t.y; y < t.y + t.ownedHeight; ++y) {
      const uint16_t* r = raw + y * rs;
      uint16_t* o = out + y * os;
      for (int x = t.x; x < t.x + t.ownedWidth; ++x) {
        const int c = FC(y, x, filter);
        const int C = r[x];
        uint16_t* px = o + 3 * x;
        if (phase == 0) {
          // Green.
          if (c == kGreen) {
            px[1] = static_cast<uint16_t>(std::min(C, maxv));
            continue;
          }
          const int N1 = r[x - rs], N2 = r[x - 2 * rs], N3 = r[x - 3 * rs];
          const int S1 = r[x + rs], S2 = r[x + 2 * rs], S3 = r[x + 3 * rs];
          const int W1 = r[x - 1], W2 = r[x - 2], W3 = r[x - 3];
          const int E1 = r[x + 1], E2 = r[x + 2], E3 = r[x + 3];
          // The less the samples change along a direction, the more it weighs: a sum of 0 gives
          // 8192, the largest possible sum 36.
          const int wn = wt[std::abs(S1 - N1) + std::abs(C - N2) + std::abs(N1 - N3)];
          const int ws = wt[std::abs(S1 - N1) + std::abs(C - S2) + std::abs(S1 - S3)];
          const int ww = wt[std::abs(E1 - W1) + std::abs(C - W2) + std::abs(W1 - W3)];
          const int we = wt[std::abs(E1 - W1) + std::abs(C - E2) + std::abs(E1 - E3)];
          // The smallest weight is 36, so the divisor cannot be 0. The products fit an int: 4 *
          // 65535 * 8192 = 2147450880, just below 2^31.
          px[1] = clamp((N1 * wn + S1 * ws + W1 * ww + E1 * we) / (wn + ws + ww + we));
        } else if (c == kGreen) {
          // Red and blue at green pixels.
          const int row_colour = FC(y, x + 1, filter), col_colour = FC(y + 1, x, filter);
          // Index 2 - colour sends red (0) to the last channel and blue (2) to the first.
          px[2 - row_colour] =
              clamp(C + (r[x - 1] + r[x + 1] - green(y, x - 1) - green(y, x + 1)) / 2);
          px[2 - col_colour] =
              clamp(C + (r[x - rs] + r[x + rs] - green(y - 1, x) - green(y + 1, x)) / 2);
        } else {
          // The other colour at red and blue pixels.
          px[2 - c] = static_cast<uint16_t>(std::min(C, maxv));
          const int greens = green(y - 1, x - 1) + green(y - 1, x + 1) + green(y + 1, x - 1) +
                             green(y + 1, x + 1);
          const int samples = r[x - rs - 1] + r[x - rs + 1] + r[x + rs - 1] + r[x + rs + 1];
          // With green 500, diagonal greens summing to 2000 and samples to 1200, this gives 500 -
          // 800 / 4 = 300.
          px[c] = clamp(px[1] - (greens - samples) / 4);
        }
      }
    }
  });
}

}  // namespace isp
}  // namespace lumo
