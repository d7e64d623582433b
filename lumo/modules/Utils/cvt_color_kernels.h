// The fixed-point colour kernels behind the selectors of cvt_color.h, their coefficients, the
// per-pixel formulas every path follows, and a plain scalar reference of each kernel.
//
// The exact arithmetic is Q14: coefficients are factors x 16384 rounded to the nearest integer,
// and a value is (sum + 8192) >> 14 (arithmetic shift), clamped to 0..255 where it can leave that
// range. The kernels follow it except in two places, where cheaper forms stay within one of it:
// full-range luma from 8-bit weights (KernelLuma), and the two green terms of full-range 4:4:4
// to RGB rounded one by one (KernelYuv444ToRgb). Three- and four-byte pixels take the same forms,
// so a picture converts to the same bytes whichever it has; the vector blocks of every
// instruction set give exactly the bytes of the kernel forms. One more kernel gives the bytes of
// cv::cvtColor's BT.601 grey, which the dispatcher's BT.601 full-range grey keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Utils/lumo_types.h"

namespace lumo {

// RGB to YUV: luma weights and the chroma factors of B - Y and R - Y.
struct RgbToYuvCoef {
  int kr, kg, kb, ku, kv;
};
// YUV to RGB: luma scale, and the chroma terms of each channel.
struct YuvToRgbCoef {
  int ky, krv, kgu, kgv, kbu;
};

// Indexed [eYuvEnc][eColorRange].
inline constexpr RgbToYuvCoef kRgbToYuvCoef[2][2] = {
    {{4899, 9617, 1868, 9246, 11686}, {4207, 8260, 1604, 8122, 10265}},
    {{3483, 11718, 1183, 8829, 10404}, {2991, 10064, 1016, 7756, 9139}},
};
inline constexpr YuvToRgbCoef kYuvToRgbCoef[2][2] = {
    {{16384, 22970, -5638, -11700, 29032}, {19077, 26149, -6419, -13320, 33050}},
    {{16384, 25802, -3069, -7670, 30402}, {19077, 29372, -3494, -8731, 34610}},
};
// 255/219 in Q14: re-expands video-range luma to full scale.
inline constexpr int kVideoLumaExpand = 19077;

namespace cvt_pixel {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Luma byte of one RGB pixel.
template <eYuvEnc E, eColorRange R>
inline int Luma(int r, int g, int b) {
  constexpr RgbToYuvCoef c = kRgbToYuvCoef[E][R];
  const int l = (c.kr * r + c.kg * g + c.kb * b + 8192) >> 14;
  return R == VIDEO ? l + 16 : l;
}

// The luma that chroma is computed from: the stored byte, re-expanded to full scale for video.
template <eColorRange R>
inline int LumaForChroma(int y) {
  return R == VIDEO ? ((y - 16) * kVideoLumaExpand + 8192) >> 14 : y;
}

template <eYuvEnc E, eColorRange R>
inline int ChromaU(int b, int yc) {
  return Clamp255((((b - yc) * kRgbToYuvCoef[E][R].ku + 8192) >> 14) + 128);
}
template <eYuvEnc E, eColorRange R>
inline int ChromaV(int r, int yc) {
  return Clamp255((((r - yc) * kRgbToYuvCoef[E][R].kv + 8192) >> 14) + 128);
}

// One YUV sample to RGB, written at the pixel's blue index, 1 and blue index ^ 2 (alpha 255
// when cn is 4).
template <eYuvEnc E, eColorRange R>
inline void YuvToRgb(int y, int u, int v, uint8_t* px, int cn, int bidx) {
  constexpr YuvToRgbCoef c = kYuvToRgbCoef[E][R];
  const int l = R == VIDEO ? (y > 16 ? y - 16 : 0) * c.ky : y * c.ky;
  u -= 128;
  v -= 128;
  px[bidx ^ 2] = static_cast<uint8_t>(Clamp255((l + c.krv * v + 8192) >> 14));
  px[1] = static_cast<uint8_t>(Clamp255((l + c.kgu * u + c.kgv * v + 8192) >> 14));
  px[bidx] = static_cast<uint8_t>(Clamp255((l + c.kbu * u + 8192) >> 14));
  if (cn == 4) px[3] = 255;
}

// Full-range luma from 8-bit weights: (wr R + wg G + wb B + off) >> 8. The weights and offsets
// give black, white, mid grey and the primaries exactly the bytes of the Q14 sum, and every
// other colour within one of it; the sum never exceeds 16 bits, so one pass of byte multiplies
// computes it.
struct ByteLumaCoef {
  int wr, wg, wb, off;
};
// [eYuvEnc]
inline constexpr ByteLumaCoef kByteLuma[2] = {{76, 150, 29, 255}, {55, 183, 19, 0}};
static_assert(255 * (76 + 150 + 29) + 255 <= 65535 && 255 * (55 + 183 + 19) <= 65535,
              "byte-weight luma must fit 16 bits");

// The luma byte the kernels store: the byte-weight form for full range, the Q14 sum for video
// range (whose chroma re-expands the luma and would enlarge a difference).
template <eYuvEnc E, eColorRange R>
inline int KernelLuma(int r, int g, int b) {
  if constexpr (R == FULL) {
    constexpr ByteLumaCoef c = kByteLuma[E];
    return (c.wr * r + c.wg * g + c.wb * b + c.off) >> 8;
  } else {
    return Luma<E, R>(r, g, b);
  }
}

// BT.601 grey as cv::cvtColor gives it for 8-bit pixels (codes 6, 7, 10 and 11): weights in Q15
// that sum to 32768, (9798 R + 19235 G + 3735 B + 16384) >> 15. These are OpenCV's bytes for
// every colour, within one of the Q14 luma.
struct Q15Luma {
  int wr, wg, wb;
};
inline constexpr Q15Luma kOpenCVGray = {9798, 19235, 3735};
static_assert(kOpenCVGray.wr + kOpenCVGray.wg + kOpenCVGray.wb == 32768, "grey weights sum to one");
inline int OpenCVGray(int r, int g, int b) {
  return (kOpenCVGray.wr * r + kOpenCVGray.wg * g + kOpenCVGray.wb * b + 16384) >> 15;
}

// 4:4:4 to RGB as the kernels compute it: for full range the two green terms are rounded one
// by one (green within one of the rounded sum; red and blue are exact), video range exact.
template <eYuvEnc E, eColorRange R>
inline void KernelYuv444ToRgb(int y, int u, int v, uint8_t* px, int cn, int bidx) {
  if constexpr (R == FULL) {
    constexpr YuvToRgbCoef c = kYuvToRgbCoef[E][R];
    static_assert(c.ky == 16384, "full-range luma is not scaled");
    u -= 128;
    v -= 128;
    px[bidx ^ 2] = static_cast<uint8_t>(Clamp255(y + ((c.krv * v + 8192) >> 14)));
    px[1] = static_cast<uint8_t>(
        Clamp255(y + ((c.kgu * u + 8192) >> 14) + ((c.kgv * v + 8192) >> 14)));
    px[bidx] = static_cast<uint8_t>(Clamp255(y + ((c.kbu * u + 8192) >> 14)));
    if (cn == 4) px[3] = 255;
  } else {
    YuvToRgb<E, R>(y, u, v, px, cn, bidx);
  }
}

}  // namespace cvt_pixel

// The kernels. Argument order and meaning as in the typedefs of cvt_color.h; each runs its rows
// in parallel (kerfa::ParallelForEach) and returns when all are written. Only the first
// width x (bytes per pixel) bytes of each row are read or written.
template <eYuvEnc E, eColorRange R>
void CvtRGBXtoYUV420P(int width, int height, const uint8_t* src, int src_step, uint8_t* y,
                      int y_step, uint8_t* u, int u_step, uint8_t* v, int v_step, int cn, int bidx);
template <eYuvEnc E, eColorRange R>
void CvtRGBXtoNV12(int width, int height, const uint8_t* src, int src_step, uint8_t* y, int y_step,
                   uint8_t* uv, int uv_step, int cn, int bidx);
template <eYuvEnc E, eColorRange R>
void CvtYUV420PtoRGBX(int width, int height, const uint8_t* y, int y_step, const uint8_t* u,
                      int u_step, const uint8_t* v, int v_step, uint8_t* dst, int dst_step, int cn,
                      int bidx);
template <eYuvEnc E, eColorRange R>
void CvtNV12toRGBX(int width, int height, const uint8_t* y, int y_step, const uint8_t* uv,
                   int uv_step, uint8_t* dst, int dst_step, int cn, int bidx);
template <eYuvEnc E, eColorRange R>
void CvtRGBXtoYUV444(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                     int dst_step, int cn, int bidx);
template <eYuvEnc E, eColorRange R>
void CvtYUV444toRGBX(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                     int dst_step, int cn, int bidx);
template <eYuvEnc E, eColorRange R>
void CvtRGBXtoGRAY(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                   int dst_step, int cn, int bidx);
// The bytes of cv::cvtColor's BT.601 grey (cvt_pixel::OpenCVGray), in the shape of CvtRGBXtoGRAY.
void CvtRGBXtoGRAYAsOpenCV(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                           int dst_step, int cn, int bidx);

// The instruction sets the kernels have vector blocks for. By default the kernels use the widest
// one the processor has; kScalar runs the per-pixel kernel forms alone. Every set gives the same
// bytes.
enum class CvtIsa { kScalar, kSse2, kSse41, kAvx2 };

// "scalar", "sse2", "sse4.1", "avx2".
const char* CvtIsaName(CvtIsa isa);
// True when this build has the set and the processor runs it (kScalar always).
bool CvtIsaSupported(CvtIsa isa);
CvtIsa CvtIsaInUse();
// For tests and benchmarks: every kernel call that starts from now on uses isa. An unsupported
// set is refused (false) and changes nothing. UseBestCvtIsa goes back to the default.
bool ForceCvtIsa(CvtIsa isa);
void UseBestCvtIsa();

// Scalar references: the per-pixel formulas over the whole picture, one thread, no vectors.
// The 4:2:0 chroma of each 2 x 2 block comes from its top-left pixel. kExact = true gives the
// exact Q14 formulas, false the kernel forms (KernelLuma, KernelYuv444ToRgb) that the kernels
// reproduce byte for byte.
namespace cvt_ref {

inline const uint8_t* Row(const uint8_t* base, int step, int r) {
  return base + static_cast<std::ptrdiff_t>(r) * step;
}
inline uint8_t* Row(uint8_t* base, int step, int r) {
  return base + static_cast<std::ptrdiff_t>(r) * step;
}

// c_pitch is the distance between neighbouring chroma samples of a row: 1 for planar
// planes, 2 for NV12 (whose v is then u + 1).
template <eYuvEnc E, eColorRange R, bool kExact = true>
void RGBXtoYUV420(int width, int height, const uint8_t* src, int src_step, uint8_t* y, int y_step,
                  uint8_t* u, int u_step, uint8_t* v, int v_step, int c_pitch, int cn, int bidx) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = Row(src, src_step, r);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = s + x * cn;
      const int luma = kExact ? cvt_pixel::Luma<E, R>(p[bidx ^ 2], p[1], p[bidx])
                              : cvt_pixel::KernelLuma<E, R>(p[bidx ^ 2], p[1], p[bidx]);
      Row(y, y_step, r)[x] = static_cast<uint8_t>(luma);
      if ((r & 1) == 0 && (x & 1) == 0) {
        const int yc = cvt_pixel::LumaForChroma<R>(luma);
        Row(u, u_step, r / 2)[(x / 2) * c_pitch] =
            static_cast<uint8_t>(cvt_pixel::ChromaU<E, R>(p[bidx], yc));
        Row(v, v_step, r / 2)[(x / 2) * c_pitch] =
            static_cast<uint8_t>(cvt_pixel::ChromaV<E, R>(p[bidx ^ 2], yc));
      }
    }
  }
}

template <eYuvEnc E, eColorRange R>
void YUV420toRGBX(int width, int height, const uint8_t* y, int y_step, const uint8_t* u, int u_step,
                  const uint8_t* v, int v_step, int c_pitch, uint8_t* dst, int dst_step, int cn,
                  int bidx) {
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      cvt_pixel::YuvToRgb<E, R>(Row(y, y_step, r)[x], Row(u, u_step, r / 2)[(x / 2) * c_pitch],
                                Row(v, v_step, r / 2)[(x / 2) * c_pitch],
                                Row(dst, dst_step, r) + x * cn, cn, bidx);
    }
  }
}

template <eYuvEnc E, eColorRange R, bool kExact = true>
void RGBXtoYUV444(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                  int dst_step, int cn, int bidx) {
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = Row(src, src_step, r) + x * cn;
      uint8_t* o = Row(dst, dst_step, r) + x * 3;
      const int luma = kExact ? cvt_pixel::Luma<E, R>(p[bidx ^ 2], p[1], p[bidx])
                              : cvt_pixel::KernelLuma<E, R>(p[bidx ^ 2], p[1], p[bidx]);
      const int yc = cvt_pixel::LumaForChroma<R>(luma);
      o[0] = static_cast<uint8_t>(luma);
      o[1] = static_cast<uint8_t>(cvt_pixel::ChromaU<E, R>(p[bidx], yc));
      o[2] = static_cast<uint8_t>(cvt_pixel::ChromaV<E, R>(p[bidx ^ 2], yc));
    }
  }
}

template <eYuvEnc E, eColorRange R, bool kExact = true>
void YUV444toRGBX(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                  int dst_step, int cn, int bidx) {
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = Row(src, src_step, r) + x * 3;
      uint8_t* o = Row(dst, dst_step, r) + x * cn;
      if constexpr (kExact) {
        cvt_pixel::YuvToRgb<E, R>(p[0], p[1], p[2], o, cn, bidx);
      } else {
        cvt_pixel::KernelYuv444ToRgb<E, R>(p[0], p[1], p[2], o, cn, bidx);
      }
    }
  }
}

template <eYuvEnc E, bool kExact = true>
void RGBXtoGRAY(int width, int height, const uint8_t* src, int src_step, uint8_t* dst, int dst_step,
                int cn, int bidx) {
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = Row(src, src_step, r) + x * cn;
      Row(dst, dst_step, r)[x] = static_cast<uint8_t>(
          kExact ? cvt_pixel::Luma<E, FULL>(p[bidx ^ 2], p[1], p[bidx])
                 : cvt_pixel::KernelLuma<E, FULL>(p[bidx ^ 2], p[1], p[bidx]));
    }
  }
}

// cvt_pixel::OpenCVGray over the picture.
inline void RGBXtoGRAYAsOpenCV(int width, int height, const uint8_t* src, int src_step,
                               uint8_t* dst, int dst_step, int cn, int bidx) {
  for (int r = 0; r < height; ++r) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = Row(src, src_step, r) + x * cn;
      Row(dst, dst_step, r)[x] =
          static_cast<uint8_t>(cvt_pixel::OpenCVGray(p[bidx ^ 2], p[1], p[bidx]));
    }
  }
}

}  // namespace cvt_ref
}  // namespace lumo
