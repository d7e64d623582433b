// Bilinear sampling eight pixels at a time with AVX2: loads and stores of interleaved (x, y)
// maps, and for 8-bit images fixed point: the weights of float taps rounded to 14 bits, the
// gathers of both neighbouring columns and the packing of the results. Shared by the remaps of the geometry toolbox and the two-lens blend kernels, so
// that every 8-bit bilinear kernel rounds the same way. Callers take these only where the CPU
// has AVX2 (kerfa::CpuHas) and the source spans less than 2 GiB.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

#ifndef VLM_INLINE_AVX2
#define VLM_INLINE_AVX2 inline __attribute__((target("avx2"), always_inline))
#endif

namespace vlm {
namespace bilinear8 {

// Eight (x, y) pairs, four in a and four in b, as eight x and eight y.
VLM_INLINE_AVX2 void splitPairs8(__m256 a, __m256 b, __m256& x, __m256& y) {
  const __m256 xs = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 ys = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  x = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(xs), _MM_SHUFFLE(3, 1, 2, 0)));
  y = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(ys), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Sixteen interleaved floats from p on (eight (x, y) pairs) as eight x and eight y.
VLM_INLINE_AVX2 void loadPairs8(const float* p, __m256& x, __m256& y) {
  splitPairs8(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), x, y);
}

// Eight x and eight y as eight interleaved pairs at p.
VLM_INLINE_AVX2 void storePairs8(float* p, __m256 x, __m256 y) {
  const __m256 lo = _mm256_unpacklo_ps(x, y), hi = _mm256_unpackhi_ps(x, y);
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Eight interleaved (x, y) pairs at out: w[0] p00 + w[1] p01 + w[2] p10 + w[3] p11, summed in
// that order per lane, of the two-float elements at pair offsets at[0..3] (upper left, upper
// right, lower left, lower right) from base. Each pair is loaded whole and weighted in place:
// half the loads of reading the two floats apart, and plain loads beat gathers here.
VLM_INLINE_AVX2 void weightedPairs8(const float* base, const __m256i at[4], const __m256 w[4],
                                    float* out) {
  const __m256i lowPairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i highPairs = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  auto pair2 = [base](int a, int b) {
    return _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + 2 * static_cast<size_t>(a))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + 2 * static_cast<size_t>(b))));
  };
  __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
  for (int c = 0; c < 4; ++c) {
    alignas(32) int q[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), at[c]);
    const __m256 pLo = _mm256_castsi256_ps(_mm256_set_m128i(pair2(q[2], q[3]), pair2(q[0], q[1])));
    const __m256 pHi = _mm256_castsi256_ps(_mm256_set_m128i(pair2(q[6], q[7]), pair2(q[4], q[5])));
    const __m256 tLo = _mm256_mul_ps(_mm256_permutevar8x32_ps(w[c], lowPairs), pLo);
    const __m256 tHi = _mm256_mul_ps(_mm256_permutevar8x32_ps(w[c], highPairs), pHi);
    lo = c == 0 ? tLo : _mm256_add_ps(lo, tLo);
    hi = c == 0 ? tHi : _mm256_add_ps(hi, tHi);
  }
  _mm256_storeu_ps(out, lo);
  _mm256_storeu_ps(out + 8, hi);
}

// The weights (1 - fx)(1 - fy), fx(1 - fy), (1 - fx)fy and fx fy of eight fractions: upper
// left, upper right, lower left, lower right.
VLM_INLINE_AVX2 void fractionWeights8(__m256 fx, __m256 fy, __m256& upperLeft,
                                      __m256& upperRight, __m256& lowerLeft,
                                      __m256& lowerRight) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  upperLeft = _mm256_mul_ps(gx, gy);
  upperRight = _mm256_mul_ps(fx, gy);
  lowerLeft = _mm256_mul_ps(gx, fy);
  lowerRight = _mm256_mul_ps(fx, fy);
}

// Top-left source indices and float bilinear weights of eight output pixels: w00 and w01 on
// the upper source row (left, right), w10 and w11 on the lower one.
struct Taps8 {
  __m256i ix, iy;
  __m256 w00, w01, w10, w11;
};

// Where eight pixels read an 8-bit source: byte offsets of each pixel's top-left neighbour and
// of the one below it (the same row at the bottom border), and which pixels can load both
// columns at once (2 * cn bytes from the left one, at least 8 for three channels, inside the
// row). Offsets fit in 32 bits: callers take these rows only for sources below 2 GiB.
struct SourceRows8 {
  __m256i step, elem, lastRow, fitEnd;
  VLM_INLINE_AVX2 SourceRows8(size_t rowStep, int rows, int cols, int elemBytes, int cn)
      : step(_mm256_set1_epi32(static_cast<int>(rowStep))),
        elem(_mm256_set1_epi32(elemBytes)),
        lastRow(_mm256_set1_epi32(rows - 1)),
        fitEnd(_mm256_set1_epi32(cols - (cn == 3 ? 2 : 1))) {}
  VLM_INLINE_AVX2 SourceRows8(const cv::Mat& src, int elemBytes, int cn)
      : SourceRows8(src.step[0], src.rows, src.cols, elemBytes, cn) {}
  // The offsets as vectors; returns the movemask of the pixels that fit.
  VLM_INLINE_AVX2 int offsets(const Taps8& t, __m256i& a, __m256i& b) const {
    a = _mm256_add_epi32(_mm256_mullo_epi32(t.iy, step), _mm256_mullo_epi32(t.ix, elem));
    b = _mm256_add_epi32(a, _mm256_and_si256(_mm256_cmpgt_epi32(lastRow, t.iy), step));
    return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(fitEnd, t.ix)));
  }
  // Stores the offsets; returns the movemask of the pixels that fit.
  VLM_INLINE_AVX2 int offsets(const Taps8& t, int32_t* oa, int32_t* ob) const {
    __m256i a, b;
    const int fit = offsets(t, a, b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(oa), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ob), b);
    return fit;
  }
};

// Eight 32-bit lanes moved to general registers two at a time, lane k read as [k]. The loads
// of a group's neighbours wait on their offsets: a store of the vector and a reload of each
// lane puts a store-to-load round trip in front of every one of them.
struct Lanes8 {
  uint64_t q[4];
  VLM_INLINE_AVX2 explicit Lanes8(__m256i v) {
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    q[0] = static_cast<uint64_t>(_mm_cvtsi128_si64(lo));
    q[1] = static_cast<uint64_t>(_mm_extract_epi64(lo, 1));
    q[2] = static_cast<uint64_t>(_mm_cvtsi128_si64(hi));
    q[3] = static_cast<uint64_t>(_mm_extract_epi64(hi, 1));
  }
  VLM_INLINE_AVX2 int32_t operator[](int k) const {
    return static_cast<int32_t>(static_cast<uint32_t>(q[k >> 1] >> (32 * (k & 1))));
  }
};

// The float taps' weights are rounded to 14 bits, the last one taking the rest so that they sum
// to one exactly, and applied with 16-bit multiply-adds: a result is within 255 * 3 / 2^14 <
// 0.05 of the float sample, so its truncation is within one of the float formula's value. The
// positions and their clamp and NaN rules stay the callers' float ones.
const int kWeightBits = 14;

// The weights of eight pixels as 16-bit pairs per lane: (w00, w01) for the upper source row,
// (w10, w11) for the lower one.
struct FixedWeights8 {
  __m256i top, bottom;
  VLM_INLINE_AVX2 explicit FixedWeights8(const Taps8& t) {
    const __m256 unit = _mm256_set1_ps(static_cast<float>(1 << kWeightBits));
    const __m256i q00 = _mm256_cvtps_epi32(_mm256_mul_ps(t.w00, unit));
    const __m256i q01 = _mm256_cvtps_epi32(_mm256_mul_ps(t.w01, unit));
    const __m256i q10 = _mm256_cvtps_epi32(_mm256_mul_ps(t.w10, unit));
    const __m256i q11 = _mm256_sub_epi32(
        _mm256_sub_epi32(_mm256_sub_epi32(_mm256_set1_epi32(1 << kWeightBits), q00), q01), q10);
    // q00, q01 and q10 lie in [0, 2^14]; q11 may be a little below 0, and its sign bits go
    // past the pair.
    top = _mm256_or_si256(q00, _mm256_slli_epi32(q01, 16));
    bottom = _mm256_or_si256(q10, _mm256_slli_epi32(q11, 16));
  }
};

// Sums of weighted samples to the output's 8-bit values before packing: the truncated
// sample, and for getImageNormUchar with a scale other than 1 (in [0, 1] on this path)
// trunc(e * scale + 0.5).
struct FixedFinish {
  bool unitScale;
  __m256 scale;
  VLM_INLINE_AVX2 __m256i operator()(__m256i sum) const {
    __m256i e = _mm256_srai_epi32(sum, kWeightBits);
    if (unitScale) return e;
    e = _mm256_max_epi32(e, _mm256_setzero_si256());
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(e), scale), _mm256_set1_ps(0.5f)));
  }
  int operator()(int sum, float s) const {
    int e = std::min(std::max(sum >> kWeightBits, 0), 255);
    if (!unitScale) e = std::min(static_cast<int>(static_cast<float>(e) * s + 0.5f), 255);
    return e;
  }
};

VLM_INLINE_AVX2 int load16(const uchar* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

VLM_INLINE_AVX2 int load32(const uchar* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The elements at s + off[k] in lane k: eight bytes, eight 16-bit words, four 32-bit words
// (lanes first .. first + 3). off is an int32_t array or Lanes8.
template <typename Off>
VLM_INLINE_AVX2 __m128i gather8x8(const uchar* s, const Off& off) {
  __m128i v = _mm_cvtsi32_si128(s[off[0]]);
  v = _mm_insert_epi8(v, s[off[1]], 1);
  v = _mm_insert_epi8(v, s[off[2]], 2);
  v = _mm_insert_epi8(v, s[off[3]], 3);
  v = _mm_insert_epi8(v, s[off[4]], 4);
  v = _mm_insert_epi8(v, s[off[5]], 5);
  v = _mm_insert_epi8(v, s[off[6]], 6);
  return _mm_insert_epi8(v, s[off[7]], 7);
}
template <typename Off>
VLM_INLINE_AVX2 __m128i gather16x8(const uchar* s, const Off& off) {
  __m128i v = _mm_cvtsi32_si128(load16(s + off[0]));
  v = _mm_insert_epi16(v, load16(s + off[1]), 1);
  v = _mm_insert_epi16(v, load16(s + off[2]), 2);
  v = _mm_insert_epi16(v, load16(s + off[3]), 3);
  v = _mm_insert_epi16(v, load16(s + off[4]), 4);
  v = _mm_insert_epi16(v, load16(s + off[5]), 5);
  v = _mm_insert_epi16(v, load16(s + off[6]), 6);
  return _mm_insert_epi16(v, load16(s + off[7]), 7);
}
template <typename Off>
VLM_INLINE_AVX2 __m128i gather32x4(const uchar* s, const Off& off, int first) {
  __m128i v = _mm_cvtsi32_si128(load32(s + off[first]));
  v = _mm_insert_epi32(v, load32(s + off[first + 1]), 1);
  v = _mm_insert_epi32(v, load32(s + off[first + 2]), 2);
  return _mm_insert_epi32(v, load32(s + off[first + 3]), 3);
}

// 8 bytes at p in the low half, 8 bytes at q in the high half.
VLM_INLINE_AVX2 __m128i load2x64(const uchar* p, const uchar* q) {
  return _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
      reinterpret_cast<const double*>(q)));
}

// Eight three-byte pixels held as four-byte words (pixels 0 .. 3 in the low lane) to 24
// bytes in a row from byte 0 on.
VLM_INLINE_AVX2 __m256i squeezeThreeBytes(__m256i words) {
  const __m256i squeeze = _mm256_setr_epi8(
      0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
      0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, squeeze),
                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

// Stores the first 8 * CN bytes of v (CN of 1 to 3).
template <int CN>
VLM_INLINE_AVX2 void storeGroup(uchar* to, __m256i v) {
  if (CN == 1) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(v));
    return;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(v));
  if (CN == 3) _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), _mm256_extracti128_si256(v, 1));
}

// Lane P of each 128-bit half of v (P of 0 .. 3) in all four lanes of that half.
template <int P>
VLM_INLINE_AVX2 __m256i broadcastLane(__m256i v) {
  return _mm256_shuffle_epi32(v, _MM_SHUFFLE(P, P, P, P));
}

// The sums of three-channel pixels P (low lane) and P + 4 (high lane) from the (left, right)
// pairs that pick takes out of a (upper row) and b (lower row). Pixel P's weights sit in lane P
// of the low half and P + 4's in the high one: an in-lane broadcast, no cross-lane permute.
template <int P>
VLM_INLINE_AVX2 __m256i threeChannelSums(__m256i a, __m256i b, __m256i pick,
                                         const FixedWeights8& w, const FixedFinish& finish) {
  return finish(_mm256_add_epi32(
      _mm256_madd_epi16(_mm256_shuffle_epi8(a, pick), broadcastLane<P>(w.top)),
      _mm256_madd_epi16(_mm256_shuffle_epi8(b, pick), broadcastLane<P>(w.bottom))));
}

// The sums of two-channel pixels H .. H + 3 (H of 0 or 4): both columns of a pixel in 4 bytes,
// reordered to (left, right) pairs per channel.
template <int H, typename Off>
VLM_INLINE_AVX2 __m256i twoChannelHalf(const uchar* s, const Off& oa, const Off& ob,
                                       const FixedWeights8& w, const FixedFinish& finish) {
  const __m128i order = _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
  const __m256i lanes = _mm256_setr_epi32(H, H, H + 1, H + 1, H + 2, H + 2, H + 3, H + 3);
  const __m128i a = gather32x4(s, oa, H), b = gather32x4(s, ob, H);
  return finish(_mm256_add_epi32(
      _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_shuffle_epi8(a, order)),
                        _mm256_permutevar8x32_epi32(w.top, lanes)),
      _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_shuffle_epi8(b, order)),
                        _mm256_permutevar8x32_epi32(w.bottom, lanes))));
}

// Three-channel pixels K, K + 1 (low lane) and K + 4, K + 5 (high lane): 8 bytes from each
// top-left neighbour hold both columns. Indices are constants, so that the offsets stay in
// registers.
template <int K, typename Off>
VLM_INLINE_AVX2 void threeChannelPair(const uchar* s, const Off& oa, const Off& ob,
                                      const FixedWeights8& w, const FixedFinish& finish,
                                      __m256i& first, __m256i& second) {
  // (left, right) pairs per channel and a zero pair, of the first and second pixel of a half.
  const __m256i firstOf = _mm256_setr_epi8(
      0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,
      0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m256i secondOf = _mm256_setr_epi8(
      8, -1, 11, -1, 9, -1, 12, -1, 10, -1, 13, -1, -1, -1, -1, -1,
      8, -1, 11, -1, 9, -1, 12, -1, 10, -1, 13, -1, -1, -1, -1, -1);
  const __m256i a = _mm256_set_m128i(load2x64(s + oa[K + 4], s + oa[K + 5]),
                                     load2x64(s + oa[K], s + oa[K + 1]));
  const __m256i b = _mm256_set_m128i(load2x64(s + ob[K + 4], s + ob[K + 5]),
                                     load2x64(s + ob[K], s + ob[K + 1]));
  first = threeChannelSums<K>(a, b, firstOf, w, finish);
  second = threeChannelSums<K + 1>(a, b, secondOf, w, finish);
}

// Eight output pixels whose two source columns can be loaded together (offA and offB the byte
// offsets of each top-left neighbour and of the one below it). The 8 * CN result bytes come
// out from byte 0 on, pixel after pixel.
template <int CN, typename Off>
VLM_INLINE_AVX2 __m256i fixedPixels8(const uchar* s, const Off& oa, const Off& ob,
                                     const FixedWeights8& w, const FixedFinish& finish) {
  if constexpr (CN == 1) {
    // (left, right) of each pixel as a 16-bit pair.
    const __m128i a = gather16x8(s, oa), b = gather16x8(s, ob);
    const __m256i v = finish(_mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(a), w.top),
                                              _mm256_madd_epi16(_mm256_cvtepu8_epi16(b), w.bottom)));
    const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm256_castsi128_si256(_mm_packus_epi16(p, p));
  } else if constexpr (CN == 2) {
    const __m256i half[2] = {twoChannelHalf<0>(s, oa, ob, w, finish),
                             twoChannelHalf<4>(s, oa, ob, w, finish)};
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(half[0], half[1]),
                                               _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_castsi128_si256(
        _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1)));
  } else {
    // Pixels k and k + 4 share a register, one per 128-bit lane.
    __m256i sums[4];
    threeChannelPair<0>(s, oa, ob, w, finish, sums[0], sums[1]);
    threeChannelPair<2>(s, oa, ob, w, finish, sums[2], sums[3]);
    // Lanes: pixels 0, 1, 2, 3 | 4, 5, 6, 7 as four bytes each, then three bytes each.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(sums[0], sums[1]),
                                              _mm256_packs_epi32(sums[2], sums[3]));
    return squeezeThreeBytes(bytes);
  }
}

// The same sums as fixedPixels8, one pixel at a time, for groups where some pixel's right
// neighbour is its own column (right border) or cannot be loaded with it: the first n pixels'
// bytes to res.
template <int CN>
VLM_INLINE_AVX2 void fixedPixelsEach(const uchar* s, const int32_t* oa, const int32_t* ob,
                                     const Taps8& t, const FixedWeights8& w, int lastCol, int n,
                                     const FixedFinish& finish, float scale, uchar* res) {
  alignas(32) int32_t xs[8], q[4][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xs), t.ix);
  _mm256_store_si256(reinterpret_cast<__m256i*>(q[0]),
                     _mm256_srai_epi32(_mm256_slli_epi32(w.top, 16), 16));
  _mm256_store_si256(reinterpret_cast<__m256i*>(q[1]), _mm256_srai_epi32(w.top, 16));
  _mm256_store_si256(reinterpret_cast<__m256i*>(q[2]),
                     _mm256_srai_epi32(_mm256_slli_epi32(w.bottom, 16), 16));
  _mm256_store_si256(reinterpret_cast<__m256i*>(q[3]), _mm256_srai_epi32(w.bottom, 16));
  for (int k = 0; k < n; ++k) {
    const int right = xs[k] < lastCol ? CN : 0;
    const uchar* a = s + oa[k];
    const uchar* b = s + ob[k];
    for (int ch = 0; ch < CN; ++ch) {
      const int sum = a[ch] * q[0][k] + a[ch + right] * q[1][k] + b[ch] * q[2][k] +
                      b[ch + right] * q[3][k];
      res[k * CN + ch] = static_cast<uchar>(finish(sum, scale));
    }
  }
}

}  // namespace bilinear8
}  // namespace vlm

#endif  // __GNUC__ && __x86_64__
