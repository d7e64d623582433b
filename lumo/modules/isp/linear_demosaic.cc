/*
 * Fills in the two missing colours of each pixel with plain averages of the nearest samples of
 * that colour. It reads only the raw input, so one phase is enough and tile order does not matter.
 */
#include "isp/linear_demosaic.h"

namespace lumo {
namespace isp {

void LinearDemosaic::runCPU() {
  const uint16_t* raw = inMat_.ptr<uint16_t>();
  uint16_t* out = outMat_.ptr<uint16_t>();
  const ptrdiff_t rs = static_cast<ptrdiff_t>(inMat_.step1());
  const ptrdiff_t os = static_cast<ptrdiff_t>(outMat_.step1());
  const uint32_t filter = filter_;
  runTiled(1, [&](int, int, const Tile& t) {
    for (int y = t.y; y < t.y + t.ownedHeight; ++y) {
      const uint16_t* r = raw + y * rs;
      uint16_t* o = out + y * os;
      for (int x = t.x; x < t.x + t.ownedWidth; ++x) {
        const int c = FC(y, x, filter);
        // Neighbours are read unchecked, so owned pixels need a margin of one sample; 32 bits hold
        // the sum of four 16-bit values.
        const uint32_t n = r[x - rs], s = r[x + rs], w = r[x - 1], e = r[x + 1];
        uint16_t* px = o + 3 * x;
        if (c != kGreen) {
          // Colour code c belongs in channel 2 - c; the opposite colour, found on the diagonals,
          // goes to channel c.
          px[2 - c] = r[x];
          px[1] = static_cast<uint16_t>((w + e + n + s) >> 2);
          px[c] = static_cast<uint16_t>(
              (uint32_t(r[x - rs - 1]) + r[x - rs + 1] + r[x + rs - 1] + r[x + rs + 1]) >> 2);
        } else {
          px[1] = r[x];
          // A green site has one colour beside it and the other above and below; which is which
          // alternates by row.
          const int row_colour = FC(y, x + 1, filter), col_colour = FC(y + 1, x, filter);
          px[2 - row_colour] = static_cast<uint16_t>((w + e) >> 1);
          px[2 - col_colour] = static_cast<uint16_t>((n + s) >> 1);
        }
      }
    }
  });
}

}  // namespace isp
}  // namespace lumo
