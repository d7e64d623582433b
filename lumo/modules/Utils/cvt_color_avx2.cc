// The colour kernels' vector blocks for AVX2, compiled with -mavx2 and called only after the
// processor check. In the shared blocks a 256-bit vector holds two 16-byte lanes that each do
// exactly what one SSSE3 vector does, lane 1 on the block that follows lane 0's along the row;
// loads fill the lanes with two 16-byte reads and stores put the lanes back in row order. The
// RGB-to-YUV, grey and 4:4:4-to-four-byte blocks of this file (LUMO_CVT_WIDE_LUMA_BLOCKS) lay
// their pixels out for byte multiplies and cheap stores instead. What is left of a row after the
// 256-bit blocks goes through the 128-bit blocks (VEX-encoded here) before the scalar tail.
#include <immintrin.h>

#include <type_traits>

#include "Utils/cvt_color_kernels.h"
#include "Utils/cvt_color_simd.h"

#if !defined(__AVX2__)
#error "cvt_color_avx2.cc must be compiled for AVX2"
#endif

namespace lumo {
namespace cvt_simd {
namespace {

namespace narrow {
#include "Utils/cvt_color_sse.inc"
// clang-format off
#include "Utils/cvt_color_blocks.inc"
// clang-format on
}  // namespace narrow

namespace wide {

using V = __m256i;
constexpr int kLanes = 2;

inline V Zero() { return _mm256_setzero_si256(); }
inline V Set32(int a) { return _mm256_set1_epi32(a); }
inline V Set16(int a) { return _mm256_set1_epi16(static_cast<int16_t>(a)); }
inline V Set8(int a) { return _mm256_set1_epi8(static_cast<char>(a)); }
inline V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
inline V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
inline V Add8(V a, V b) { return _mm256_add_epi8(a, b); }
inline V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V SubsU8(V a, V b) { return _mm256_subs_epu8(a, b); }
inline V SubsU16(V a, V b) { return _mm256_subs_epu16(a, b); }
inline V And(V a, V b) { return _mm256_and_si256(a, b); }
inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
inline V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
inline V MulHrs(V a, V b) { return _mm256_mulhrs_epi16(a, b); }
inline V Packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
inline V PackUs16(V a, V b) { return _mm256_packus_epi16(a, b); }
inline V Lo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
inline V Hi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
inline V Lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
inline V Hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
template <int N>
inline V Sra32(V a) {
  return _mm256_srai_epi32(a, N);
}
template <int N>
inline V Srl16(V a) {
  return _mm256_srli_epi16(a, N);
}
template <int N>
inline V SrlBytes(V a) {
  return _mm256_srli_si256(a, N);
}

inline V EvenLanes(V a, V b) {
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b),
                                               _MM_SHUFFLE(2, 0, 2, 0)));
}

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <int N>
inline void LoadParts(const uint8_t* p, V* q) {
  LUMO_CVT_UNROLL
  for (int k = 0; k < N; ++k) {
    q[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(p + 16 * k)),
                                   Load16(p + 16 * (N + k)), 1);
  }
}

// Memory holds lane 0 of parts 0 .. N - 1, then lane 1 of them: 32-byte chunk t takes 16-byte
// pieces 2t and 2t + 1 of that order.
// kStream: past the caches; p is then 32-byte aligned.
template <bool kStream>
inline void Store32(uint8_t* p, V v) {
  if constexpr (kStream) {
    _mm256_stream_si256(reinterpret_cast<V*>(p), v);
  } else {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
  }
}
template <int N, bool kStream, int T = 0>
inline void StorePairs(uint8_t* p, const V* q) {
  if constexpr (T < N) {
    constexpr int c0 = 2 * T, c1 = 2 * T + 1;
    constexpr int imm = (c0 / N) | ((2 + c1 / N) << 4);
    Store32<kStream>(p + 32 * T, _mm256_permute2x128_si256(q[c0 % N], q[c1 % N], imm));
    StorePairs<N, kStream, T + 1>(p, q);
  }
}
template <int N, bool kStream = false>
inline void StoreParts(uint8_t* p, const V* q) {
  if constexpr (N == 1) {
    Store32<kStream>(p, q[0]);
  } else {
    StorePairs<N, kStream>(p, q);
  }
}
inline void StoreHalves(uint8_t* p, V v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0))));
}

inline V Mask(const uint8_t* m) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

struct Groups {
  V rg[4], b[4];
};

struct PixelMasks {
  PixelMasks(int cn, int bidx)
      : rg(Mask(kGroupMasks.rg[cn - 3][bidx / 2])), b(Mask(kGroupMasks.b[cn - 3][bidx / 2])) {}
  V rg, b;
};

template <int CN>
LUMO_CVT_INLINE inline void LoadGroups(const PixelMasks& m, const V* q, Groups& g) {
  V w[4];
  if constexpr (CN == 3) {
    w[0] = q[0];
    w[1] = _mm256_alignr_epi8(q[1], q[0], 12);
    w[2] = _mm256_alignr_epi8(q[2], q[1], 8);
    w[3] = _mm256_srli_si256(q[2], 4);
  } else {
    LUMO_CVT_UNROLL
    for (int i = 0; i < 4; ++i) w[i] = q[i];
  }
  LUMO_CVT_UNROLL
  for (int i = 0; i < 4; ++i) {
    g.rg[i] = _mm256_shuffle_epi8(w[i], m.rg);
    g.b[i] = _mm256_shuffle_epi8(w[i], m.b);
  }
}

LUMO_CVT_INLINE inline void Deinterleave3Words(const V* q, V* lo, V* hi) {
  const auto& m = kLoad3Words.m;
  LUMO_CVT_UNROLL
  for (int c = 0; c < 3; ++c) {
    lo[c] = Or(_mm256_shuffle_epi8(q[0], Mask(m[c][0][0])),
               _mm256_shuffle_epi8(q[1], Mask(m[c][0][1])));
    hi[c] = Or(_mm256_shuffle_epi8(q[1], Mask(m[c][1][0])),
               _mm256_shuffle_epi8(q[2], Mask(m[c][1][1])));
  }
}

template <int CN>
LUMO_CVT_INLINE inline void Interleave(V c0, V c1, V c2, V* out) {
  if constexpr (CN == 3) {
    LUMO_CVT_UNROLL
    for (int j = 0; j < 3; ++j) {
      const auto& m = kStore3.m[j];
      out[j] = Or(Or(_mm256_shuffle_epi8(c0, Mask(m[0])), _mm256_shuffle_epi8(c1, Mask(m[1]))),
                  _mm256_shuffle_epi8(c2, Mask(m[2])));
    }
  } else {
    const V ff = Set8(-1);
    const V lo01 = Lo8(c0, c1), hi01 = Hi8(c0, c1);
    const V lo23 = Lo8(c2, ff), hi23 = Hi8(c2, ff);
    out[0] = Lo16(lo01, lo23);
    out[1] = Hi16(lo01, lo23);
    out[2] = Lo16(hi01, hi23);
    out[3] = Hi16(hi01, hi23);
  }
}

template <eYuvEnc E, eColorRange R, bool kNV12>
inline int RestRgbTo420(int x, int width, const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                        uint8_t* y1, uint8_t* u, uint8_t* v, int cn, int bidx) {
  return narrow::RgbTo420Row<E, R, kNV12>(x, width, s0, s1, y0, y1, u, v, cn, bidx, false);
}
template <eYuvEnc E, eColorRange R, bool kNV12>
inline int RestYuv420ToRgb(int x, int width, const uint8_t* y0, const uint8_t* y1,
                           const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1, int cn,
                           int bidx) {
  return narrow::Yuv420ToRgbRow<E, R, kNV12>(x, width, y0, y1, u, v, d0, d1, cn, bidx, false);
}
template <eYuvEnc E, eColorRange R>
inline int RestRgbTo444(int x, int width, const uint8_t* s, uint8_t* d, int cn, int bidx) {
  return narrow::RgbTo444Row<E, R>(x, width, s, d, cn, bidx, false);
}
template <eYuvEnc E, eColorRange R>
inline int RestYuv444ToRgb(int x, int width, const uint8_t* s, uint8_t* d, int cn, int bidx) {
  return narrow::Yuv444ToRgbRow<E, R>(x, width, s, d, cn, bidx, false);
}
template <int G>
inline int RestRgbToGray(int x, int width, const uint8_t* s, uint8_t* d, int cn, int bidx) {
  return narrow::RgbToGrayRow<G>(x, width, s, d, cn, bidx, false);
}

// The 32 bytes from p - 4 on: lane 0 bytes p - 4 .. p + 11, lane 1 p + 12 .. p + 27, so that
// each lane starts with 4 whole three-byte pixels, those of lane 0 at its byte 4. Without
// kBehind the 4 bytes before p, which are not the row's, are not read (they come out zero). The
// one load saves the lane insert of two 16-byte loads, a shuffle per eight pixels.
template <bool kBehind>
LUMO_CVT_INLINE inline V From4Before(const uint8_t* p) {
  if constexpr (kBehind) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p - 4));
  } else {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_slli_si128(Load16(p), 4)),
                                   Load16(p + 12), 1);
  }
}

// Eight pixels at p as 32-bit lanes [byte 0, byte 1, byte 2, alpha or 0]: lane 0 pixels 0-3,
// lane 1 pixels 4-7. Three-byte pixels are read up to 4 bytes past the eighth.
template <int CN, bool kBehind = true>
LUMO_CVT_INLINE inline V Pixels8(const uint8_t* p) {
  if constexpr (CN == 4) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
  } else {
    const V expand = _mm256_setr_epi8(4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15,
                                      -128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11,
                                      -128);
    return _mm256_shuffle_epi8(From4Before<kBehind>(p), expand);
  }
}
// Pixels past the end of a block that its loads may read.
template <int CN>
constexpr int kPixelsReadPast = CN == 3 ? 2 : 0;

// block(x, behind) for the blocks of 32 pixels from x on while their loads stay in the row;
// behind (a std::bool_constant) says whether the 4 bytes before pixel x are the row's, which
// only the first block of a row of three-byte pixels lacks. Returns where the blocks stopped.
template <int CN, typename Block>
inline int Blocks32(int x, int width, const Block& block) {
  constexpr int kReach = 32 + kPixelsReadPast<CN>;
  if (CN * x < 4 && x + kReach <= width) {
    block(x, std::false_type{});
    x += 32;
  }
  for (; x + kReach <= width; x += 32) block(x, std::true_type{});
  return x;
}

// Weights of one pixel, [byte 0, byte 1, byte 2, alpha], repeated over a vector.
inline V PixelWeights(int w_byte0, int w_g, int w_byte2) {
  const uint32_t px = (static_cast<uint32_t>(w_byte0) & 0xFF) |
                      ((static_cast<uint32_t>(w_g) & 0xFF) << 8) |
                      ((static_cast<uint32_t>(w_byte2) & 0xFF) << 16);
  return Set32(static_cast<int>(px));
}

// Luma of 4-byte-layout pixels, 16 words from pixels a (8 of them) and b (the next 8): lane 0
// holds pixels 0-3 of a, then 0-3 of b; lane 1 pixels 4-7 of each. For full range the byte
// weights of KernelLuma: the bytes are taken less 128 (signed) against unsigned weights, whose
// pair sums fit 16 bits, and 128 times the weights plus the offset is added back modulo 2^16,
// where the true sum (0..65535) lies. For video range the Q14 weights, each split as
// 128 hi + lo (hi, lo within signed bytes): the sum is 128 S_hi + S_lo with both partial sums in
// 16 bits, and (128 S_hi + S_lo + 8192) >> 14 = (S_hi + ((S_lo + 8192) >> 7)) >> 7 exactly.
struct SplitWeight {
  int hi, lo;
};
// k as hi 2^shift + lo, hi rounded to nearest.
constexpr SplitWeight Split(int k, int shift = 7) {
  const int hi = (k + (1 << (shift - 1))) >> shift;
  return {hi, k - hi * (1 << shift)};
}

template <eYuvEnc E, eColorRange R>
struct WideLuma {
  static constexpr RgbToYuvCoef c = kRgbToYuvCoef[E][R];
  static constexpr cvt_pixel::ByteLumaCoef w = cvt_pixel::kByteLuma[E];
  static_assert(w.wr + w.wg <= 255 && w.wb + w.wg <= 255 && w.wr <= 255 && w.wb <= 255,
                "byte weight pairs must fit 16 bits");
  static constexpr SplitWeight r = Split(c.kr), g = Split(c.kg), b = Split(c.kb);
  static_assert(r.hi <= 127 && g.hi <= 127 && b.hi <= 127, "weights must fit signed bytes");
  static_assert(255 * (r.hi + g.hi + b.hi) <= 32767, "luma sum must fit 16 bits");
  static constexpr int pos = (r.lo > 0 ? r.lo : 0) + (g.lo > 0 ? g.lo : 0) + (b.lo > 0 ? b.lo : 0);
  static constexpr int neg = (r.lo < 0 ? r.lo : 0) + (g.lo < 0 ? g.lo : 0) + (b.lo < 0 ? b.lo : 0);
  static_assert(255 * pos + 8192 <= 32767 && 255 * neg + 8192 >= -32768,
                "low parts must fit 16 bits");

  explicit WideLuma(int bidx) {
    if constexpr (R == FULL) {
      hi = bidx == 0 ? PixelWeights(w.wb, w.wg, w.wr) : PixelWeights(w.wr, w.wg, w.wb);
      add = Set16(128 * (w.wr + w.wg + w.wb) + w.off);
    } else {
      hi = bidx == 0 ? PixelWeights(b.hi, g.hi, r.hi) : PixelWeights(r.hi, g.hi, b.hi);
      lo = bidx == 0 ? PixelWeights(b.lo, g.lo, r.lo) : PixelWeights(r.lo, g.lo, b.lo);
      add = Set16(8192);
    }
  }
  LUMO_CVT_INLINE V Of(V pa, V pb) const {
    if constexpr (R == FULL) {
      const V sa = _mm256_maddubs_epi16(hi, _mm256_xor_si256(pa, flip));
      const V sb = _mm256_maddubs_epi16(hi, _mm256_xor_si256(pb, flip));
      return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(sa, sb), add), 8);
    } else {
      const V h = _mm256_hadd_epi16(_mm256_maddubs_epi16(pa, hi), _mm256_maddubs_epi16(pb, hi));
      const V l = _mm256_hadd_epi16(_mm256_maddubs_epi16(pa, lo), _mm256_maddubs_epi16(pb, lo));
      return _mm256_srai_epi16(_mm256_add_epi16(h, _mm256_srai_epi16(Add16(l, add), 7)), 7);
    }
  }
  V hi, lo = Zero(), add;
  V flip = Set8(-128);
};

// The luma words of WideLuma::Of for pixels 0-15 and 16-31 to 32 bytes in pixel order.
LUMO_CVT_INLINE inline V PixelOrder(V l0, V l1) {
  return _mm256_permutevar8x32_epi32(PackUs16(l0, l1), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Pictures far larger than the caches are read once, row after row: ask for the source a few
// blocks ahead (no fault past its end), both lines a block of up to 128 bytes may touch.
// Smaller ones mostly run faster without. Inlined by force: called from the blocks' always-inline
// lambdas, GCC 12 drops the call otherwise (it sees no effect of a prefetch).
LUMO_CVT_INLINE inline void Prefetch(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p + 2560), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(p + 2624), _MM_HINT_T0);
}

// OpenCV's grey (its Q15 weights) on the bytes of WideLuma: each weight split as 256 hi + lo
// (both within signed bytes), the sum 256 S_hi + S_lo with both partial sums in 16 bits, and
// (256 S_hi + S_lo + 16384) >> 15 = (S_hi + 64 + (S_lo >> 8)) >> 7 exactly, where the sum
// before the last shift is floor(sum / 256) + 64, at most 32704.
struct WideOpenCVGrey {
  static constexpr cvt_pixel::Q15Luma w = cvt_pixel::kOpenCVGray;
  static constexpr SplitWeight r = Split(w.wr, 8), g = Split(w.wg, 8), b = Split(w.wb, 8);
  static_assert(r.hi <= 127 && g.hi <= 127 && b.hi <= 127, "weights must fit signed bytes");
  static_assert(255 * (r.hi + g.hi + b.hi) <= 32767, "grey sum must fit 16 bits");
  static_assert(r.lo >= -128 && r.lo <= 127 && g.lo >= -128 && g.lo <= 127 && b.lo >= -128 &&
                    b.lo <= 127,
                "low parts must fit signed bytes");
  static_assert(255 * (r.lo > 0 ? r.lo : 0) + 255 * (g.lo > 0 ? g.lo : 0) +
                            255 * (b.lo > 0 ? b.lo : 0) <= 32767 &&
                    255 * (r.lo < 0 ? r.lo : 0) + 255 * (g.lo < 0 ? g.lo : 0) +
                            255 * (b.lo < 0 ? b.lo : 0) >= -32768,
                "low sums must fit 16 bits");

  explicit WideOpenCVGrey(int bidx)
      : hi(bidx == 0 ? PixelWeights(b.hi, g.hi, r.hi) : PixelWeights(r.hi, g.hi, b.hi)),
        lo(bidx == 0 ? PixelWeights(b.lo, g.lo, r.lo) : PixelWeights(r.lo, g.lo, b.lo)) {}
  LUMO_CVT_INLINE V Of(V pa, V pb) const {
    const V h = _mm256_hadd_epi16(_mm256_maddubs_epi16(pa, hi), _mm256_maddubs_epi16(pb, hi));
    const V l = _mm256_hadd_epi16(_mm256_maddubs_epi16(pa, lo), _mm256_maddubs_epi16(pb, lo));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(h, add), _mm256_srai_epi16(l, 8)),
                             7);
  }
  V hi, lo;
  V add = Set16(64);
};

// Grey of 32 pixels at a time through a luma of WideLuma's shape.
template <int CN, bool kStream, typename Luma>
inline int GreyWide(int x, int width, const uint8_t* s, uint8_t* d, const Luma& k) {
  return Blocks32<CN>(x, width, [&](int x, auto behind) LUMO_CVT_INLINE {
    const uint8_t* p = s + CN * x;
    if constexpr (kStream) Prefetch(p);
    const V l0 = k.Of(Pixels8<CN, decltype(behind)::value>(p), Pixels8<CN>(p + 8 * CN));
    const V l1 = k.Of(Pixels8<CN>(p + 16 * CN), Pixels8<CN>(p + 24 * CN));
    Store32<kStream>(d + x, PixelOrder(l0, l1));
  });
}

template <int CN, eYuvEnc E, bool kStream>
inline int GrayWideBlocks(int x, int width, const uint8_t* s, uint8_t* d, int bidx) {
  return GreyWide<CN, kStream>(x, width, s, d, WideLuma<E, FULL>(bidx));
}

template <int CN, bool kStream>
inline int OpenCVGreyWide(int x, int width, const uint8_t* s, uint8_t* d, int bidx) {
  return GreyWide<CN, kStream>(x, width, s, d, WideOpenCVGrey(bidx));
}

#define LUMO_CVT_WIDE_LUMA_BLOCKS 1
#define LUMO_CVT_HAS_NARROWER 1
// clang-format off
#include "Utils/cvt_color_blocks.inc"
// clang-format on
#undef LUMO_CVT_HAS_NARROWER
#undef LUMO_CVT_WIDE_LUMA_BLOCKS

}  // namespace wide

constexpr RowFuns kRows = wide::MakeRows();

}  // namespace

const RowFuns& Avx2Rows() { return kRows; }

}  // namespace cvt_simd
}  // namespace lumo
