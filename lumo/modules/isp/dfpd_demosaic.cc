/*
 * Demosaics on the CPU by choosing, for each red or blue pixel, whether to interpolate along its
 * row or its column. Phase 0 writes green everywhere and records the direction, phase 1 adds red
 * and blue at green pixels, and phase 2 decides again on the nearly complete colours and smooths
 * the result along the new direction. Each phase reads neighbours written by the one before,
 * possibly by another tile or the border pass, so the phases cannot be merged or reordered.
 */
#include "isp/dfpd_demosaic.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace lumo {
namespace isp {

void DFPDDemosaic::runCPU() {
  const uint16_t* raw = inMat_.ptr<uint16_t>();
  uint16_t* out = outMat_.ptr<uint16_t>();
  // Both strides count 16-bit elements, not bytes or pixels, so they add directly to the pointers.
  const ptrdiff_t rs = static_cast<ptrdiff_t>(inMat_.step1());
  const ptrdiff_t os = static_cast<ptrdiff_t>(outMat_.step1());
  const uint32_t filter = filter_;
  const int maxv = static_cast<int>(maxValue_);
  auto clamp = [maxv](int v) { return static_cast<uint16_t>(std::min(std::max(v, 0), maxv)); };
  // Directional green estimates at a red or blue sample, from the raw image alone.
  auto green_h = [&](const uint16_t* p) {
    // The mean of the two green neighbours plus a quarter of the centre colour's second
    // difference. Greens 100 and 120 around 200, with 180 and 190 further out, give 210 - 92 =
    // 118.
    return clamp(((p[-1] + p[1] + p[0]) >> 1) - ((p[-2] + p[2]) >> 2));
  };
  auto green_v = [&](const uint16_t* p) {
    return clamp(((p[-rs] + p[rs] + p[0]) >> 1) - ((p[-2 * rs] + p[2 * rs]) >> 2));
  };

  // The first decision of each tile (1 vertical), kept from the first phase to the last.
  std::vector<std::vector<uint8_t>> decisions(makeTiles().size());

  runTiled(3, [&](int phase, int index, const Tile& t) {
    const int w = t.width, h = t.height;
    if (phase == 0) {
      // Directional greens and colour differences over the tile and a 4-pixel ring.
      const int ws = w + 8;
      // Differences are needed up to two pixels past the tile, and each estimate reads two
      // further. With tiles starting 4 pixels inside the frame, those reads end exactly at its
      // edge.
      std::vector<int16_t> dh(static_cast<size_t>(ws) * (h + 8)), dv(dh.size());
      auto at = [ws](int y, int x) { return static_cast<size_t>(y + 4) * ws + (x + 4); };
      for (int y = -2; y <= h + 1; ++y) {
        const uint16_t* r = raw + (t.y + y) * rs + t.x;
        // Red and blue samples sit on every second column, so the start is picked by colour and
        // the loop steps by 2.
        const int x0 = FC(t.y + y, t.x - 2, filter) != kGreen ? -2 : -1;
        for (int x = x0; x <= w + 1; x += 2) {
          const uint16_t* p = r + x;
          dh[at(y, x)] = static_cast<int16_t>(p[0] - green_h(p));
          dv[at(y, x)] = static_cast<int16_t>(p[0] - green_v(p));
        }
      }
      // Gradients, zero outside the tile so that the classifier windows stop at its edges.
      const int ks = w + 4;
      // The two-pixel overlap gives owned pixels real gradients to the right and below, while
      // those at the left and top edges see zeros; tile size can therefore influence the
      // decisions.
      std::vector<uint16_t> kh(static_cast<size_t>(ks) * (h + 4), 0), kv(kh.size(), 0);
      auto kat = [ks](int y, int x) { return static_cast<size_t>(y + 2) * ks + (x + 2); };
      for (int y = 0; y < h; ++y) {
        const int x0 = FC(t.y + y, t.x, filter) != kGreen ? 0 : 1;
        for (int x = x0; x < w; x += 2) {
          kh[kat(y, x)] = static_cast<uint16_t>(std::abs(dh[at(y, x)] - dh[at(y, x + 2)]));
          kv[kat(y, x)] = static_cast<uint16_t>(std::abs(dv[at(y, x)] - dv[at(y + 2, x)]));
        }
      }
      // Each tile writes only its own entry, so no lock is needed; rows are t.width apart, which
      // phase 2 relies on.
      std::vector<uint8_t>& bits = decisions[index];
      bits.assign(static_cast<size_t>(w) * h, 0);
      for (int y = 0; y < t.ownedHeight; ++y) {
        const uint16_t* r = raw + (t.y + y) * rs + t.x;
        uint16_t* o = out + (t.y + y) * os + 3 * t.x;
        for (int x = 0; x < t.ownedWidth; ++x) {
          if (FC(t.y + y, t.x + x, filter) == kGreen) {
            o[3 * x + 1] = r[x];
            continue;
          }
          // Both sums carry a total weight of 19, so they compare directly; sh favours the pixel's
          // own row and sv its own column.
          int sh = 0, sv = 0;
          for (int d = -2; d <= 2; d += 2) {
            sh += kh[kat(y - 2, x + d)] + 3 * kh[kat(y, x + d)] + kh[kat(y + 2, x + d)];
            sv += kv[kat(y + d, x - 2)] + 3 * kv[kat(y + d, x)] + kv[kat(y + d, x + 2)];
          }
          sh += kh[kat(y - 1, x - 1)] + kh[kat(y - 1, x + 1)] + kh[kat(y + 1, x - 1)] +
                kh[kat(y + 1, x + 1)];
          sv += kv[kat(y - 1, x - 1)] + kv[kat(y - 1, x + 1)] + kv[kat(y + 1, x - 1)] +
                kv[kat(y + 1, x + 1)];
          // The smoother direction wins, and a tie goes to horizontal.
          const bool vertical = sv < sh;
          bits[static_cast<size_t>(y) * w + x] = vertical;
          o[3 * x + 1] = vertical ? green_v(r + x) : green_h(r + x);
        }
      }
      return;
    }
    for (int y = t.y; y < t.y + t.ownedHeight; ++y) {
      const uint16_t* r = raw + y * rs;
      uint16_t* o = out + y * os;
      for (int x = t.x; x < t.x + t.ownedWidth; ++x) {
        const int c = FC(y, x, filter);
        const int R = r[x];
        uint16_t* px = o + 3 * x;
        if (phase == 1) {
          // Red and blue at green pixels from the colour differences of the greens.
          if (c != kGreen) continue;
          const int row_colour = FC(y, x + 1, filter), col_colour = FC(y + 1, x, filter);
          // Adds the neighbours' mean colour-minus-green to this green: 100 with reds 150 and 170
          // over greens 90 and 110 gives 100 + (320 - 200) / 2 = 160.
          px[2 - row_colour] = clamp(R + ((r[x - 1] + r[x + 1]) - (px[-3 + 1] + px[3 + 1])) / 2);
          px[2 - col_colour] =
              clamp(R + ((r[x - rs] + r[x + rs]) - (px[-os + 1] + px[os + 1])) / 2);
          continue;
        }
        if (c == kGreen) {
          px[1] = clamp(R);
          continue;
        }
        const int own = 2 - c, other = c;  // channels of this pixel's colour and the other one
        // All four neighbours are green pixels, and only their red and blue channels are read.
        // Phase 2 never writes those, so the order of pixels and tiles does not matter here.
        const uint16_t *left = px - 3, *right = px + 3, *above = px - os, *below = px + os;
        const bool first_vertical =
            decisions[index][static_cast<size_t>(y - t.y) * t.width + (x - t.x)] != 0;
        const uint16_t* n1 = first_vertical ? above : left;
        const uint16_t* n2 = first_vertical ? below : right;
        const int other_value =
            clamp(R + ((n1[other] + n2[other]) - (n1[own] + n2[own])) / 2);
        // Second decision on the reconstructed colour.
        const int v = 2 * R - above[own] - below[own];
        const int hz = 2 * R - left[own] - right[own];
        const bool vertical = std::abs(v) < std::abs(hz);
        const int g = vertical ? green_v(r + x) : green_h(r + x);
        const uint16_t* m1 = vertical ? above : left;
        const uint16_t* m2 = vertical ? below : right;
        const ptrdiff_t step = vertical ? rs : 1;
        // Averages three pixels along the chosen direction and carries the colour difference over
        // to R. With R = 200, neighbours 190 and 195 give own_mean 195; greens averaging 105 then
        // yield 200 + 105 - 195 = 110.
        const int own_mean = (m1[own] + R + m2[own]) / 3;
        px[1] = clamp(R + (r[x - step] + g + r[x + step]) / 3 - own_mean);
        px[other] = clamp(R + (m1[other] + other_value + m2[other]) / 3 - own_mean);
        px[own] = static_cast<uint16_t>(R);
      }
    }
  });
}

}  // namespace isp
}  // namespace lumo
