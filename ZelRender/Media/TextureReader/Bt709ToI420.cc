/*
 * Converts four-byte RGB pixels to planar I420 in Q16 integer arithmetic. The arguments are
 * checked first, then one set of coefficients is built and shared read-only by parallel bands of
 * chroma rows. Each chroma row also writes the one or two luma rows above it, so no two bands
 * touch the same output byte.
 */
#include "TextureReader/Bt709ToI420.h"

#include <algorithm>

#include "ColorConvert/RgbToYuvConverter.h"
#include "kerfabase/parallel_rows.h"

namespace zelrender {
namespace {

// Q16 rows and offsets of one range, scaled from the converters' float rows.
struct Coefficients {
  int32_t y[3], u[3], v[3];
  int32_t offsetY, offsetC;  // Q16, with the rounding half added
};

// Column i of the matrix holds the weights of one colour channel, and its elements 0, 1 and 2 give
// Y, U and V. The cast truncates towards zero, so half is added with the sign of the weight to
// round to nearest.
Coefficients MakeCoefficients(bool fullRange) {
  const glm::mat4& m = kRGBToYUVMatrix_BT709;
  const float scaleY = fullRange ? 1.0f : 219.0f / 255.0f;
  const float scaleC = fullRange ? 1.0f : 224.0f / 255.0f;
  Coefficients c{};
  for (int i = 0; i < 3; ++i) {
    c.y[i] = int32_t(m[i][0] * scaleY * 65536.0f + (m[i][0] < 0 ? -0.5f : 0.5f));
    c.u[i] = int32_t(m[i][1] * scaleC * 65536.0f + (m[i][1] < 0 ? -0.5f : 0.5f));
    c.v[i] = int32_t(m[i][2] * scaleC * 65536.0f + (m[i][2] < 0 ? -0.5f : 0.5f));
  }
  c.offsetY = ((fullRange ? 0 : 16) << 16) + (1 << 15);
  c.offsetC = (128 << 16) + (1 << 15);
  return c;
}

// Clamping comes before the narrowing cast, which would otherwise wrap 256 to 0.
inline uint8_t Clamp8(int32_t q16) { return uint8_t(std::clamp(q16 >> 16, 0, 255)); }

}  // namespace

bool Bt709ToI420(const uint8_t* src, int srcStride, RgbByteOrder order, bool fullRange,
                 uint8_t* dstY, int strideY, uint8_t* dstU, int strideU, uint8_t* dstV,
                 int strideV, int width, int height) {
  if (width <= 0 || height <= 0 || !src || !dstY || !dstU || !dstV) return false;
  const int cw = (width + 1) / 2;
  if (srcStride < width * 4 || strideY < width || strideU < cw || strideV < cw) return false;
  const Coefficients c = MakeCoefficients(fullRange);
  // Red and blue swap between bytes 0 and 2; the fourth byte is never read.
  const int r = order == RgbByteOrder::RGBA ? 0 : 2, g = 1, b = 2 - r;
  const int chromaRows = (height + 1) / 2;

  kerfa::ParallelRows(0, chromaRows, 16, [&](int begin, int end) {
    for (int cy = begin; cy < end; ++cy) {
      // With height 5, the last chroma row has y0 = 4 and y1 = min(5, 4) = 4, so row 4 counts
      // twice in the mean.
      const int y0 = 2 * cy, y1 = std::min(y0 + 1, height - 1);
      const uint8_t* rows[2] = {src + size_t(y0) * srcStride, src + size_t(y1) * srcStride};
      // The height test skips the luma row that an odd height lacks.
      for (int k = 0; k < 2 && y0 + k < height; ++k) {
        const uint8_t* p = rows[k];
        uint8_t* out = dstY + size_t(y0 + k) * strideY;
        for (int x = 0; x < width; ++x, p += 4) {
          out[x] = Clamp8(c.offsetY + c.y[0] * p[r] + c.y[1] * p[g] + c.y[2] * p[b]);
        }
      }
      uint8_t* u = dstU + size_t(cy) * strideU;
      uint8_t* v = dstV + size_t(cy) * strideV;
      for (int cx = 0; cx < cw; ++cx) {
        // These are byte offsets: for width 5 and cx = 2, both are 16.
        const int x0 = 8 * cx, x1 = 4 * std::min(2 * cx + 1, width - 1);
        // Sums of four pixels: the rows below divide by 4 within the shift.
        const int32_t sr = rows[0][x0 + r] + rows[0][x1 + r] + rows[1][x0 + r] + rows[1][x1 + r];
        const int32_t sg = rows[0][x0 + g] + rows[0][x1 + g] + rows[1][x0 + g] + rows[1][x1 + g];
        const int32_t sb = rows[0][x0 + b] + rows[0][x1 + b] + rows[1][x0 + b] + rows[1][x1 + b];
        u[cx] = Clamp8(c.offsetC + ((c.u[0] * sr + c.u[1] * sg + c.u[2] * sb) >> 2));
        v[cx] = Clamp8(c.offsetC + ((c.v[0] * sr + c.v[1] * sg + c.v[2] * sb) >> 2));
      }
    }
  });
  return true;
}

}  // namespace zelrender
