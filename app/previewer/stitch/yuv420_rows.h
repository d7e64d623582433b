// frameToMat's 4:2:0 to 3-byte BGR conversion in one pass, with libyuv's arithmetic so that
// the bytes are those of its I420/J420/NV12 to RGB24 routes: a 6-bit fixed-point sum per
// channel, luma scaled as y * 257 * yg >> 16 and nearest chroma (one U, V pair per 2 x 2).
#pragma once

#include <cstddef>
#include <cstdint>

namespace stitch_rows {

struct YuvToBgrCoef {
  int ub, ug, vg, vr;  // chroma factors, x 64
  int yg, yb;          // luma scale (x 64 x 65536 / 257) and bias (x 64, rounding included)
};
// BT.601 limited range (libyuv's I601) and full range (its JPEG constants).
inline constexpr YuvToBgrCoef kLimited601 = {128, 25, 52, 102, 18997, -1160};
inline constexpr YuvToBgrCoef kFull601 = {113, 22, 46, 90, 16320, 32};

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One pixel, written B, G, R.
inline void YuvPixelBgr(const YuvToBgrCoef& c, int y, int u, int v, uint8_t* p) {
  const int l = static_cast<int>((static_cast<uint32_t>(y * 0x0101) * static_cast<uint32_t>(c.yg)) >>
                                 16) +
                c.yb;
  const int ui = u - 128, vi = v - 128;
  p[0] = Clamp255((l + ui * c.ub) >> 6);
  p[1] = Clamp255((l - ui * c.ug - vi * c.vg) >> 6);
  p[2] = Clamp255((l + vi * c.vr) >> 6);
}

struct Yuv420Planes {
  const uint8_t* y;
  const uint8_t* u;  // NV12: the U, V pairs
  const uint8_t* v;  // NV12: unused
  ptrdiff_t yStep, uStep, vStep;
  bool nv12;
};

// Converts the w x h picture into dst (3 bytes per pixel, rows dstStep apart). With
// `streaming`, rows that start on a 32-byte boundary are written past the caches (for pictures
// far larger than them). False, with nothing written, when this processor has no vector form
// (the caller then takes libyuv's routes).
bool Yuv420ToBgr(const Yuv420Planes& src, const YuvToBgrCoef& coef, uint8_t* dst,
                 ptrdiff_t dstStep, int w, int h, bool streaming);

}  // namespace stitch_rows
