// The kernels' row loops and their per-pixel tails. The vector blocks live in one translation
// unit per instruction set (cvt_color_simd.h); a processor check picks the widest set at first
// use, SSE2 being the x86-64 baseline, so no wider instruction runs on a processor without it.
#include "Utils/cvt_color_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Utils/cvt_color_simd.h"
#include "kerfabase/cpu_features.h"
#include "kerfabase/parallel_rows.h"

#if defined(__x86_64__)
#define LUMO_CVT_X86 1
#else
#define LUMO_CVT_X86 0
#endif

namespace lumo {
namespace {

using cvt_ref::Row;

CvtIsa DetectIsa() {
#if LUMO_CVT_X86
  if (kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) return CvtIsa::kAvx2;
  if (kerfa::CpuHas(kerfa::CpuFeature::kSse41)) return CvtIsa::kSse41;
  return CvtIsa::kSse2;
#else
  return CvtIsa::kScalar;
#endif
}

// The widest set of this processor, found once.
CvtIsa BestIsa() {
  static const CvtIsa isa = DetectIsa();
  return isa;
}

// -1 while the best set is used, else the forced CvtIsa.
std::atomic<int> g_forced_isa{-1};

const cvt_simd::RowFuns* RowsOf(CvtIsa isa) {
#if LUMO_CVT_X86
  switch (isa) {
    case CvtIsa::kScalar:
      return nullptr;
    case CvtIsa::kSse2:
      return &cvt_simd::Sse2Rows();
    case CvtIsa::kSse41:
      return &cvt_simd::Sse41Rows();
    case CvtIsa::kAvx2:
      return &cvt_simd::Avx2Rows();
  }
#else
  (void)isa;
#endif
  return nullptr;
}

// The row functions of this call, or null for the per-pixel formulas alone.
const cvt_simd::RowFuns* ActiveRows() { return RowsOf(CvtIsaInUse()); }

// body(r) for r = begin, begin + step, ... below end, in parallel over ranges of rows of at
// least kRangePixels pixels (of a row `width` wide), so that the loop's own cost per call stays
// small against small pictures.
constexpr int kRangePixels = 1 << 15;

template <typename Body>
void ForEachRow(int begin, int end, int step, int width, const Body& body) {
  if (end <= begin) return;
  const int items = (end - begin + step - 1) / step;
  const int grain = std::max(1, kRangePixels / std::max(step * width, 1));
  kerfa::ParallelRows(0, items, grain, [&](int first, int last) {
    for (int k = first; k < last; ++k) body(begin + k * step);
  });
}

// Pictures whose output is at least this large are written past the caches, on rows that
// start on a 32-byte boundary: they are far larger than a core's cache, and a store that
// misses would first read the line it overwrites. (Not 4:2:0 to RGB, see there.)
constexpr size_t kStreamBytes = size_t{4} << 20;

bool BigOutput(int width, int height, int bytes_per_pixel_x2) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) *
             static_cast<size_t>(bytes_per_pixel_x2) / 2 >=
         kStreamBytes;
}
bool Aligned32(const void* p) { return p == nullptr || (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

// ---- RGB to 4:2:0 ----

// The pixels from x on of rows s0 (top) and s1 (null for a missing bottom row).
template <int CN, eYuvEnc E, eColorRange R, bool kNV12>
void RgbTo420Tail(int x, int width, const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                  uint8_t* u, uint8_t* v, int bidx) {
  const int rx = bidx ^ 2;
  for (; x < width; ++x) {
    const uint8_t* p = s0 + x * CN;
    const int luma = cvt_pixel::KernelLuma<E, R>(p[rx], p[1], p[bidx]);
    y0[x] = static_cast<uint8_t>(luma);
    if ((x & 1) == 0 && x + 1 < width) {
      const int yc = cvt_pixel::LumaForChroma<R>(luma);
      const uint8_t cu = static_cast<uint8_t>(cvt_pixel::ChromaU<E, R>(p[bidx], yc));
      const uint8_t cv = static_cast<uint8_t>(cvt_pixel::ChromaV<E, R>(p[rx], yc));
      if constexpr (kNV12) {
        u[x] = cu;
        u[x + 1] = cv;
      } else {
        u[x / 2] = cu;
        v[x / 2] = cv;
      }
    }
    if (s1 != nullptr) {
      const uint8_t* q = s1 + x * CN;
      y1[x] = static_cast<uint8_t>(cvt_pixel::KernelLuma<E, R>(q[rx], q[1], q[bidx]));
    }
  }
}

template <eYuvEnc E, eColorRange R, bool kNV12>
void RgbTo420(int width, int height, const uint8_t* src, int src_step, uint8_t* y, int y_step,
              uint8_t* u, int u_step, uint8_t* v, int v_step, int cn, int bidx) {
  const cvt_simd::RowFuns* rows = ActiveRows();
  const cvt_simd::RgbTo420Row blocks = rows != nullptr ? rows->rgb_to_420[E][R][kNV12] : nullptr;
  const bool big = BigOutput(width, height, 3);
  ForEachRow(0, height, 2, width, [&](int r) {
    const bool bottom = r + 1 < height;
    const uint8_t* s0 = Row(src, src_step, r);
    const uint8_t* s1 = bottom ? Row(src, src_step, r + 1) : nullptr;
    uint8_t* y0 = Row(y, y_step, r);
    uint8_t* y1 = bottom ? Row(y, y_step, r + 1) : nullptr;
    uint8_t* cu = Row(u, u_step, r / 2);
    uint8_t* cv = kNV12 ? nullptr : Row(v, v_step, r / 2);
    const bool stream = big && Aligned32(y0) && Aligned32(y1) && (!kNV12 || Aligned32(cu));
    const int x =
        blocks != nullptr ? blocks(0, width, s0, s1, y0, y1, cu, cv, cn, bidx, stream) : 0;
    if (cn == 4) {
      RgbTo420Tail<4, E, R, kNV12>(x, width, s0, s1, y0, y1, cu, cv, bidx);
    } else {
      RgbTo420Tail<3, E, R, kNV12>(x, width, s0, s1, y0, y1, cu, cv, bidx);
    }
  });
}

// ---- 4:2:0 to RGB ----

// NV12 reads U, V pairs at u (v unused).
template <int CN, eYuvEnc E, eColorRange R, bool kNV12>
void Yuv420ToRgbTail(int x, int width, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                     const uint8_t* v, uint8_t* d0, uint8_t* d1, int bidx) {
  for (; x < width; ++x) {
    const int cu = kNV12 ? u[(x / 2) * 2] : u[x / 2];
    const int cv = kNV12 ? u[(x / 2) * 2 + 1] : v[x / 2];
    cvt_pixel::YuvToRgb<E, R>(y0[x], cu, cv, d0 + x * CN, CN, bidx);
    if (y1 != nullptr) cvt_pixel::YuvToRgb<E, R>(y1[x], cu, cv, d1 + x * CN, CN, bidx);
  }
}

template <eYuvEnc E, eColorRange R, bool kNV12>
void Yuv420ToRgb(int width, int height, const uint8_t* y, int y_step, const uint8_t* u, int u_step,
                 const uint8_t* v, int v_step, uint8_t* dst, int dst_step, int cn, int bidx) {
  const cvt_simd::RowFuns* rows = ActiveRows();
  const cvt_simd::Yuv420ToRgbRow blocks =
      rows != nullptr ? rows->yuv420_to_rgb[E][R][kNV12] : nullptr;
  // Both rows of a pair at once, with plain stores: on pictures far past the caches this
  // measured faster than writing them past the caches one row after the other (the lines the
  // stores fetch come in while the pair is converted).
  ForEachRow(0, height, 2, width, [&](int r) {
    const bool bottom = r + 1 < height;
    const uint8_t* y0 = Row(y, y_step, r);
    const uint8_t* y1 = bottom ? Row(y, y_step, r + 1) : nullptr;
    const uint8_t* cu = Row(u, u_step, r / 2);
    const uint8_t* cv = kNV12 ? nullptr : Row(v, v_step, r / 2);
    uint8_t* d0 = Row(dst, dst_step, r);
    uint8_t* d1 = bottom ? Row(dst, dst_step, r + 1) : nullptr;
    const int x =
        blocks != nullptr ? blocks(0, width, y0, y1, cu, cv, d0, d1, cn, bidx, false) : 0;
    if (cn == 4) {
      Yuv420ToRgbTail<4, E, R, kNV12>(x, width, y0, y1, cu, cv, d0, d1, bidx);
    } else {
      Yuv420ToRgbTail<3, E, R, kNV12>(x, width, y0, y1, cu, cv, d0, d1, bidx);
    }
  });
}

// ---- 4:4:4 and grey ----

template <int CN, eYuvEnc E, eColorRange R>
void RgbTo444Tail(int x, int width, const uint8_t* s, uint8_t* d, int bidx) {
  const int rx = bidx ^ 2;
  for (; x < width; ++x) {
    const uint8_t* p = s + x * CN;
    uint8_t* o = d + x * 3;
    const int luma = cvt_pixel::KernelLuma<E, R>(p[rx], p[1], p[bidx]);
    const int yc = cvt_pixel::LumaForChroma<R>(luma);
    o[0] = static_cast<uint8_t>(luma);
    o[1] = static_cast<uint8_t>(cvt_pixel::ChromaU<E, R>(p[bidx], yc));
    o[2] = static_cast<uint8_t>(cvt_pixel::ChromaV<E, R>(p[rx], yc));
  }
}

template <int CN, eYuvEnc E, eColorRange R>
void Yuv444ToRgbTail(int x, int width, const uint8_t* s, uint8_t* d, int bidx) {
  for (; x < width; ++x) {
    const uint8_t* p = s + x * 3;
    cvt_pixel::KernelYuv444ToRgb<E, R>(p[0], p[1], p[2], d + x * CN, CN, bidx);
  }
}

// Grey of form G (cvt_simd::kOpenCVGrey or an eYuvEnc).
template <int G>
int GreyOf(int r, int g, int b) {
  if constexpr (G == cvt_simd::kOpenCVGrey) {
    return cvt_pixel::OpenCVGray(r, g, b);
  } else {
    return cvt_pixel::KernelLuma<static_cast<eYuvEnc>(G), FULL>(r, g, b);
  }
}

template <int CN, int G>
void RgbToGrayTail(int x, int width, const uint8_t* s, uint8_t* d, int bidx) {
  const int rx = bidx ^ 2;
  for (; x < width; ++x) {
    const uint8_t* p = s + x * CN;
    d[x] = static_cast<uint8_t>(GreyOf<G>(p[rx], p[1], p[bidx]));
  }
}

using PackedTail = void (*)(int x, int width, const uint8_t* s, uint8_t* d, int bidx);

// One row per body call: the vector blocks, then the tail of the row's channel count.
// in_bytes, out_bytes: bytes of an input and of an output pixel.
template <PackedTail Tail3, PackedTail Tail4>
void PackedRows(cvt_simd::PackedRow blocks, int width, int height, const uint8_t* src,
                int src_step, uint8_t* dst, int dst_step, int cn, int bidx, int in_bytes,
                int out_bytes) {
  const bool big = BigOutput(width, height, 2 * out_bytes);
  auto convert = [&](const uint8_t* s, uint8_t* d, int pixels) {
    const bool stream = big && Aligned32(d);
    const int x = blocks != nullptr ? blocks(0, pixels, s, d, cn, bidx, stream) : 0;
    if (cn == 4) {
      Tail4(x, pixels, s, d, bidx);
    } else {
      Tail3(x, pixels, s, d, bidx);
    }
  };
  // Rows without padding on either side are one run of pixels: a range of them is converted
  // in one call, so that small pictures pay the per-row setup and tail once per range.
  const bool packed = height > 1 && src_step == width * in_bytes && dst_step == width * out_bytes &&
                      static_cast<int64_t>(width) * height <= (int64_t{1} << 24);
  if (packed) {
    if (width <= 0) return;
    const int grain = std::max(1, kRangePixels / width);
    kerfa::ParallelRows(0, height, grain, [&](int first, int last) {
      convert(Row(src, src_step, first), Row(dst, dst_step, first), width * (last - first));
    });
    return;
  }
  ForEachRow(0, height, 1, width,
             [&](int r) { convert(Row(src, src_step, r), Row(dst, dst_step, r), width); });
}

template <int G>
void GrayRows(int width, int height, const uint8_t* src, int src_step, uint8_t* dst, int dst_step,
              int cn, int bidx) {
  const cvt_simd::RowFuns* rows = ActiveRows();
  PackedRows<RgbToGrayTail<3, G>, RgbToGrayTail<4, G>>(
      rows != nullptr ? rows->rgb_to_gray[G] : nullptr, width, height, src, src_step, dst,
      dst_step, cn, bidx, cn, 1);
}

}  // namespace

const char* CvtIsaName(CvtIsa isa) {
  switch (isa) {
    case CvtIsa::kScalar:
      return "scalar";
    case CvtIsa::kSse2:
      return "sse2";
    case CvtIsa::kSse41:
      return "sse4.1";
    case CvtIsa::kAvx2:
      return "avx2";
  }
  return "unknown";
}

bool CvtIsaSupported(CvtIsa isa) {
  return isa == CvtIsa::kScalar ||
         (static_cast<int>(isa) <= static_cast<int>(BestIsa()) && RowsOf(isa) != nullptr);
}

CvtIsa CvtIsaInUse() {
  const int forced = g_forced_isa.load(std::memory_order_relaxed);
  return forced < 0 ? BestIsa() : static_cast<CvtIsa>(forced);
}

bool ForceCvtIsa(CvtIsa isa) {
  if (!CvtIsaSupported(isa)) return false;
  g_forced_isa.store(static_cast<int>(isa), std::memory_order_relaxed);
  return true;
}

void UseBestCvtIsa() { g_forced_isa.store(-1, std::memory_order_relaxed); }

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoYUV420P(int width, int height, const uint8_t* src, int src_step, uint8_t* y,
                      int y_step, uint8_t* u, int u_step, uint8_t* v, int v_step, int cn,
                      int bidx) {
  RgbTo420<E, R, false>(width, height, src, src_step, y, y_step, u, u_step, v, v_step, cn, bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoNV12(int width, int height, const uint8_t* src, int src_step, uint8_t* y, int y_step,
                   uint8_t* uv, int uv_step, int cn, int bidx) {
  RgbTo420<E, R, true>(width, height, src, src_step, y, y_step, uv, uv_step, nullptr, 0, cn, bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtYUV420PtoRGBX(int width, int height, const uint8_t* y, int y_step, const uint8_t* u,
                      int u_step, const uint8_t* v, int v_step, uint8_t* dst, int dst_step, int cn,
                      int bidx) {
  Yuv420ToRgb<E, R, false>(width, height, y, y_step, u, u_step, v, v_step, dst, dst_step, cn, bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtNV12toRGBX(int width, int height, const uint8_t* y, int y_step, const uint8_t* uv,
                   int uv_step, uint8_t* dst, int dst_step, int cn, int bidx) {
  Yuv420ToRgb<E, R, true>(width, height, y, y_step, uv, uv_step, nullptr, 0, dst, dst_step, cn,
                          bidx);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoYUV444(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                     int dst_step, int cn, int bidx) {
  const cvt_simd::RowFuns* rows = ActiveRows();
  PackedRows<RgbTo444Tail<3, E, R>, RgbTo444Tail<4, E, R>>(
      rows != nullptr ? rows->rgb_to_444[E][R] : nullptr, width, height, src, src_step, dst,
      dst_step, cn, bidx, cn, 3);
}

template <eYuvEnc E, eColorRange R>
void CvtYUV444toRGBX(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                     int dst_step, int cn, int bidx) {
  const cvt_simd::RowFuns* rows = ActiveRows();
  PackedRows<Yuv444ToRgbTail<3, E, R>, Yuv444ToRgbTail<4, E, R>>(
      rows != nullptr ? rows->yuv444_to_rgb[E][R] : nullptr, width, height, src, src_step, dst,
      dst_step, cn, bidx, 3, cn);
}

template <eYuvEnc E, eColorRange R>
void CvtRGBXtoGRAY(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                   int dst_step, int cn, int bidx) {
  static_assert(R == FULL, "grey exists in full range only");
  GrayRows<E>(width, height, src, src_step, dst, dst_step, cn, bidx);
}

void CvtRGBXtoGRAYAsOpenCV(int width, int height, const uint8_t* src, int src_step, uint8_t* dst,
                           int dst_step, int cn, int bidx) {
  GrayRows<cvt_simd::kOpenCVGrey>(width, height, src, src_step, dst, dst_step, cn, bidx);
}

#define LUMO_CVT_INSTANTIATE(E, R)                                                                \
  template void CvtRGBXtoYUV420P<E, R>(int, int, const uint8_t*, int, uint8_t*, int, uint8_t*,    \
                                       int, uint8_t*, int, int, int);                             \
  template void CvtRGBXtoNV12<E, R>(int, int, const uint8_t*, int, uint8_t*, int, uint8_t*, int,  \
                                    int, int);                                                    \
  template void CvtYUV420PtoRGBX<E, R>(int, int, const uint8_t*, int, const uint8_t*, int,        \
                                       const uint8_t*, int, uint8_t*, int, int, int);             \
  template void CvtNV12toRGBX<E, R>(int, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, \
                                    int, int, int);                                               \
  template void CvtRGBXtoYUV444<E, R>(int, int, const uint8_t*, int, uint8_t*, int, int, int);    \
  template void CvtYUV444toRGBX<E, R>(int, int, const uint8_t*, int, uint8_t*, int, int, int);

LUMO_CVT_INSTANTIATE(BT601, FULL)
LUMO_CVT_INSTANTIATE(BT601, VIDEO)
LUMO_CVT_INSTANTIATE(BT709, FULL)
LUMO_CVT_INSTANTIATE(BT709, VIDEO)
#undef LUMO_CVT_INSTANTIATE

template void CvtRGBXtoGRAY<BT601, FULL>(int, int, const uint8_t*, int, uint8_t*, int, int, int);
template void CvtRGBXtoGRAY<BT709, FULL>(int, int, const uint8_t*, int, uint8_t*, int, int, int);

}  // namespace lumo
