// AVX2 form of frameToMat's 4:2:0 to BGR conversion; compiled with -mavx2 and called only
// after the processor check of yuv420_rows.cc. Each step converts 32 pixels of a row pair: the
// chroma terms of their 16 U, V pairs once, then each row's luma, with the 16-bit saturating
// sums, arithmetic shift and unsigned byte pack that give the per-pixel formula's bytes.
#include <immintrin.h>

#include "stitch/yuv420_rows.h"

#if !defined(__AVX2__)
#error "yuv420_rows_avx2.cc must be compiled for AVX2"
#endif

namespace stitch_rows {

namespace {

// Store masks [part][channel] for 16 pixels: byte m of part j is channel (16j + m) % 3 of
// pixel (16j + m) / 3.
struct Store3Masks {
  alignas(16) uint8_t m[3][3][16];
};
constexpr Store3Masks MakeStore3Masks() {
  Store3Masks s{};
  for (int j = 0; j < 3; ++j)
    for (int c = 0; c < 3; ++c)
      for (int m = 0; m < 16; ++m) {
        const int b = 16 * j + m;
        s.m[j][c][m] = static_cast<uint8_t>(b % 3 == c ? b / 3 : 0x80);
      }
  return s;
}
constexpr Store3Masks kStore3 = MakeStore3Masks();

struct Consts {
  explicit Consts(const YuvToBgrCoef& c)
      : ub(_mm256_set1_epi16(static_cast<int16_t>(c.ub))),
        ugvg(_mm256_set1_epi16(static_cast<int16_t>(c.ug | (c.vg << 8)))),
        vr(_mm256_set1_epi16(static_cast<int16_t>(c.vr << 8))),
        yg(_mm256_set1_epi16(static_cast<int16_t>(c.yg))),
        yb(_mm256_set1_epi16(static_cast<int16_t>(c.yb))),
        centre(_mm256_set1_epi8(static_cast<char>(0x80))) {
    for (int j = 0; j < 3; ++j)
      for (int c2 = 0; c2 < 3; ++c2)
        store[j][c2] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(kStore3.m[j][c2])));
  }
  // (u, v) byte pairs: the factors of U and V in each channel's chroma term.
  __m256i ub, ugvg, vr;
  __m256i yg, yb, centre;
  __m256i store[3][3];
};

// Chroma terms of 16 pairs, each repeated for its two pixels: lo for pixels 0-7 and 16-23,
// hi for 8-15 and 24-31 (the lanes of the luma unpacks).
struct Terms {
  __m256i b[2], g[2], r[2];
};

template <bool kNV12>
inline void ChromaTerms(const Consts& k, const uint8_t* u, const uint8_t* v, Terms& t) {
  __m256i uv;
  if constexpr (kNV12) {
    uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u));
  } else {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    uv = _mm256_set_m128i(_mm_unpackhi_epi8(a, b), _mm_unpacklo_epi8(a, b));
  }
  uv = _mm256_xor_si256(uv, k.centre);  // C - 128, as signed bytes
  const __m256i b = _mm256_maddubs_epi16(k.ub, uv);
  const __m256i g = _mm256_maddubs_epi16(k.ugvg, uv);
  const __m256i r = _mm256_maddubs_epi16(k.vr, uv);
  t.b[0] = _mm256_unpacklo_epi16(b, b);
  t.b[1] = _mm256_unpackhi_epi16(b, b);
  t.g[0] = _mm256_unpacklo_epi16(g, g);
  t.g[1] = _mm256_unpackhi_epi16(g, g);
  t.r[0] = _mm256_unpacklo_epi16(r, r);
  t.r[1] = _mm256_unpackhi_epi16(r, r);
}

template <bool kStream>
inline void Store(uint8_t* d, __m256i v) {
  if constexpr (kStream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  }
}

// 32 pixels of one row at d.
template <bool kStream>
inline void Row32(const Consts& k, const Terms& t, const uint8_t* y, uint8_t* d) {
  const __m256i yv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  // y * 257 in each 16-bit lane, times yg, top half.
  const __m256i l0 = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(yv, yv), k.yg), k.yb);
  const __m256i l1 = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(yv, yv), k.yg), k.yb);
  auto channel = [](__m256i a, __m256i b) {
    return _mm256_packus_epi16(_mm256_srai_epi16(a, 6), _mm256_srai_epi16(b, 6));
  };
  // Pixels 0-15 in lane 0, 16-31 in lane 1.
  const __m256i bv = channel(_mm256_adds_epi16(l0, t.b[0]), _mm256_adds_epi16(l1, t.b[1]));
  const __m256i gv = channel(_mm256_subs_epi16(l0, t.g[0]), _mm256_subs_epi16(l1, t.g[1]));
  const __m256i rv = channel(_mm256_adds_epi16(l0, t.r[0]), _mm256_adds_epi16(l1, t.r[1]));
  __m256i o[3];
  for (int j = 0; j < 3; ++j) {
    o[j] = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(bv, k.store[j][0]), _mm256_shuffle_epi8(gv, k.store[j][1])),
        _mm256_shuffle_epi8(rv, k.store[j][2]));
  }
  // Lane 0 of o[0..2] is pixels 0-15, lane 1 pixels 16-31.
  Store<kStream>(d, _mm256_permute2x128_si256(o[0], o[1], 0x20));
  Store<kStream>(d + 32, _mm256_permute2x128_si256(o[2], o[0], 0x30));
  Store<kStream>(d + 64, _mm256_permute2x128_si256(o[1], o[2], 0x31));
}

// Rows y0 and (when not null) y1 with their chroma row.
template <bool kNV12, bool kStream>
void RowPair(const Consts& k, const YuvToBgrCoef& c, const uint8_t* y0, const uint8_t* y1,
             const uint8_t* u, const uint8_t* v, uint8_t* d0, uint8_t* d1, int w) {
  int x = 0;
  for (; x + 32 <= w; x += 32) {
    Terms t;
    ChromaTerms<kNV12>(k, kNV12 ? u + x : u + x / 2, v + x / 2, t);
    Row32<kStream>(k, t, y0 + x, d0 + 3 * x);
    if (y1 != nullptr) Row32<kStream>(k, t, y1 + x, d1 + 3 * x);
  }
  for (; x < w; ++x) {
    const int cu = kNV12 ? u[x & ~1] : u[x / 2];
    const int cv = kNV12 ? u[x | 1] : v[x / 2];
    YuvPixelBgr(c, y0[x], cu, cv, d0 + 3 * x);
    if (y1 != nullptr) YuvPixelBgr(c, y1[x], cu, cv, d1 + 3 * x);
  }
}

template <bool kNV12>
void Picture(const Yuv420Planes& s, const YuvToBgrCoef& c, uint8_t* dst, ptrdiff_t dstStep,
             int w, int h, bool streaming) {
  const Consts k(c);
  for (int r = 0; r < h; r += 2) {
    const bool pair = r + 1 < h;
    const uint8_t* y0 = s.y + r * s.yStep;
    const uint8_t* u = s.u + (r / 2) * s.uStep;
    const uint8_t* v = kNV12 ? u : s.v + (r / 2) * s.vStep;
    uint8_t* d0 = dst + r * dstStep;
    const uint8_t* y1 = pair ? y0 + s.yStep : nullptr;
    uint8_t* d1 = pair ? d0 + dstStep : nullptr;
    const bool aligned = ((reinterpret_cast<uintptr_t>(d0) | reinterpret_cast<uintptr_t>(
                                                                 pair ? d1 : d0)) &
                          31) == 0;
    if (streaming && aligned) {
      RowPair<kNV12, true>(k, c, y0, y1, u, v, d0, d1, w);
    } else {
      RowPair<kNV12, false>(k, c, y0, y1, u, v, d0, d1, w);
    }
  }
  if (streaming) _mm_sfence();
}

}  // namespace

void Yuv420ToBgrAvx2(const Yuv420Planes& src, const YuvToBgrCoef& coef, uint8_t* dst,
                     ptrdiff_t dstStep, int w, int h, bool streaming) {
  if (src.nv12) {
    Picture<true>(src, coef, dst, dstStep, w, h, streaming);
  } else {
    Picture<false>(src, coef, dst, dstStep, w, h, streaming);
  }
}

}  // namespace stitch_rows
