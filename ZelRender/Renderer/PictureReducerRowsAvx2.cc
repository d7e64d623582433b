// Built with -mavx2 alone (no FMA): the sums round as the plain loop's do.
#include <immintrin.h>

#include <algorithm>

#include "Renderer/PictureReducerRows.h"

namespace zelrender {
namespace reduce {

namespace {

// Reads exactly eight bytes, so a block that ends at the last sample of a row touches nothing past
// it. Samples of 8 and 16 bits convert to float without loss.
inline __m256 Load8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Zero extension keeps samples above 32767 positive: 65535 loads as 65535, not -1.
inline __m256 Load8(const uint16_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Finishes all taps of eight columns before moving on, so each sum stays in a register and `acc`
// is written once. Every lane adds its products in the order of the one-column loop below; another
// order could round differently.
template <typename T>
void ColumnSums(const T* const* rows, const float* w, int taps, int lo, int hi, float* acc,
                float* mn, float* mx) {
  const bool ranges = mn != nullptr && mx != nullptr;
  // Counts source columns, not offsets from `lo`, and indexes the rows and the outputs alike, so
  // calls for separate column ranges can fill the same arrays.
  int i = lo;
  for (; i + 8 <= hi; i += 8) {
    __m256 s = _mm256_setzero_ps();
    // The largest value a sample of either type can have, so the first tap always replaces it or
    // equals it.
    __m256 l = _mm256_set1_ps(65535.0f);
    __m256 h = _mm256_setzero_ps();
    for (int t = 0; t < taps; t++) {
      const __m256 v = Load8(rows[t] + i);
      s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(w[t]), v));
      // min(v, l) is v only where v < l, max(v, h) only where v > h: std::min and std::max.
      l = _mm256_min_ps(v, l);
      h = _mm256_max_ps(v, h);
    }
    _mm256_storeu_ps(acc + i, s);
    // The extremes are worked out either way; only the stores depend on the pointers, which may be
    // null.
    if (ranges) {
      _mm256_storeu_ps(mn + i, l);
      _mm256_storeu_ps(mx + i, h);
    }
  }
  // The columns left over: for lo = 0 and hi = 19 the blocks cover 0 to 15 and this loop 16 to 18.
  for (; i < hi; i++) {
    float s = 0.0f, l = 65535.0f, h = 0.0f;
    for (int t = 0; t < taps; t++) {
      const float v = float(rows[t][i]);
      s += w[t] * v;
      l = std::min(l, v);
      h = std::max(h, v);
    }
    acc[i] = s;
    if (ranges) {
      mn[i] = l;
      mx[i] = h;
    }
  }
}

// Eight texels at a time with the operations of TexelLevels in the same order, since a regrouped
// float sum could land on another level. `ta` and `tb` must hold 2 * n floats each.
template <typename T>
void Levels(const T* luma, const float* ta, const float* tb, float f, float inv,
            const TexelMatrix& m, int n, float* r, float* g, float* b) {
  const __m256 vf = _mm256_set1_ps(f), vinv = _mm256_set1_ps(inv);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 full = _mm256_set1_ps(255.0f);
  // Turns u0 v0 u1 v1 u2 v2 u3 v3 into u0 u1 u2 u3 v0 v1 v2 v3, so that whole halves can then be
  // joined.
  const __m256i pairs = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  // U in the low half of the result, V in the high half, for four interleaved texels each.
  const auto split = [&](const float* p, __m256* u, __m256* v) {
    const __m256 lo = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), pairs);
    const __m256 hi = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 8), pairs);
    *u = _mm256_permute2f128_ps(lo, hi, 0x20);
    *v = _mm256_permute2f128_ps(lo, hi, 0x31);
  };
  // std::clamp(c, 0, 1) (c < 0 gives 0, then 1 < c gives 1), times 255, std::nearbyint.
  const auto level = [&](__m256 c) {
    // A NaN fails both ordered comparisons and passes through unchanged, as it does through
    // std::clamp; a plain min or max would replace it or keep it depending on operand order.
    c = _mm256_blendv_ps(c, zero, _mm256_cmp_ps(c, zero, _CMP_LT_OQ));
    c = _mm256_blendv_ps(c, one, _mm256_cmp_ps(one, c, _CMP_LT_OQ));
    // Follows the thread's current rounding mode, as std::nearbyint does. In the default mode ties
    // go to even: 0.5 becomes 127.5 and then 128.
    return _mm256_round_ps(_mm256_mul_ps(c, full), _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
  };
  const auto channel = [&](const float* k, __m256 y, __m256 u, __m256 v) {
    __m256 c = _mm256_mul_ps(_mm256_set1_ps(k[0]), y);
    c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_set1_ps(k[1]), u));
    c = _mm256_add_ps(c, _mm256_mul_ps(_mm256_set1_ps(k[2]), v));
    return level(_mm256_add_ps(c, _mm256_set1_ps(k[3])));
  };
  int t = 0;
  for (; t + 8 <= n; t += 8) {
    __m256 ua, va, ub, vb;
    split(ta + 2 * t, &ua, &va);
    split(tb + 2 * t, &ub, &vb);
    const __m256 y = _mm256_mul_ps(Load8(luma + t), vinv);
    // Blended between the two chroma rows first and scaled by `inv` after, as in TexelLevels;
    // scaling each row first could change the last bit.
    const __m256 u = _mm256_mul_ps(_mm256_add_ps(ua, _mm256_mul_ps(_mm256_sub_ps(ub, ua), vf)), vinv);
    const __m256 v = _mm256_mul_ps(_mm256_add_ps(va, _mm256_mul_ps(_mm256_sub_ps(vb, va), vf)), vinv);
    _mm256_storeu_ps(r + t, channel(m.m[0], y, u, v));
    _mm256_storeu_ps(g + t, channel(m.m[1], y, u, v));
    _mm256_storeu_ps(b + t, channel(m.m[2], y, u, v));
  }
  // Takes the last n % 8 texels, or the whole row when n is below 8.
  TexelLevels(luma, ta, tb, f, inv, m, t, n, r, g, b);
}

}  // namespace

void TexelLevelsAvx2(const uint8_t* luma, const float* ta, const float* tb, float f, float inv,
                     const TexelMatrix& m, int n, float* r, float* g, float* b) {
  Levels(luma, ta, tb, f, inv, m, n, r, g, b);
}

void TexelLevelsAvx2(const uint16_t* luma, const float* ta, const float* tb, float f,
                     float inv, const TexelMatrix& m, int n, float* r, float* g, float* b) {
  Levels(luma, ta, tb, f, inv, m, n, r, g, b);
}

void ColumnSumsAvx2(const uint8_t* const* rows, const float* w, int taps, int lo, int hi,
                    float* acc, float* mn, float* mx) {
  ColumnSums(rows, w, taps, lo, hi, acc, mn, mx);
}

void ColumnSumsAvx2(const uint16_t* const* rows, const float* w, int taps, int lo, int hi,
                    float* acc, float* mn, float* mx) {
  ColumnSums(rows, w, taps, lo, hi, acc, mn, mx);
}

// `padded` must come from this same `x`: the blocks read their taps from `padded`, the remaining
// outputs from `x` itself.
void HorizontalPassAvx2(const ReduceAxis& x, const PaddedTaps& padded, const float* acc,
                        const float* mn, const float* mx, float scale, uint16_t* dst,
                        uint16_t* low, uint16_t* high) {
  const bool ranges = mn != nullptr && mx != nullptr;
  const __m256 factor = _mm256_set1_ps(scale);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(65535.0f);
  const size_t n = size_t(padded.outputs);
  int o = 0;
  for (; o + 8 <= x.outputs; o += 8) {
    __m256 s = zero;
    __m256 l = zero, h = zero;
    for (int t = 0; t < padded.taps; t++) {
      // Row t of the padded table, at output o: with 100 outputs, t = 2 and o = 8 this is entry
      // 208, and the load takes tap 2 of outputs 8 to 15.
      const size_t at = size_t(t) * n + size_t(o);
      const __m256i index =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(padded.index.data() + at));
      // The indices count floats from the start of `acc`; the 4 is the size of a float in bytes.
      const __m256 a = _mm256_i32gather_ps(acc, index, 4);
      s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(padded.weight.data() + at), a));
      if (ranges) {
        const __m256 lo = _mm256_i32gather_ps(mn, index, 4);
        const __m256 hi = _mm256_i32gather_ps(mx, index, 4);
        // Tap 0 starts the extremes, as the plain loop's first element does; min(lo, l) is lo
        // only where lo < l, as std::min(l, lo) is.
        l = t == 0 ? lo : _mm256_min_ps(lo, l);
        h = t == 0 ? hi : _mm256_max_ps(hi, h);
      }
    }
    const __m256 v = _mm256_round_ps(_mm256_mul_ps(s, factor),
                                     _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    const auto store = [](uint16_t* out, __m256 value) {
      // The values arrive whole and within 0 to 65535, so truncation loses nothing and the pack
      // does not saturate. Packing the two 128-bit halves keeps the outputs in order, where a
      // 256-bit pack would interleave its lanes.
      const __m256i words = _mm256_cvttps_epi32(value);
      const __m128i packed =
          _mm_packus_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    };
    // Clamped as std::clamp(v, 0, 65535): max(v, 0) is v only where v > 0.
    store(dst + o, _mm256_min_ps(_mm256_max_ps(v, zero), top));
    if (ranges) {
      // Scaled first, then rounded outwards, so the stored range still encloses the extremes:
      // 100.3 and 200.3 become 100 and 201.
      const __m256 fl = _mm256_round_ps(_mm256_mul_ps(l, factor),
                                        _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m256 ce = _mm256_round_ps(_mm256_mul_ps(h, factor),
                                        _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
      store(low + o, _mm256_min_ps(_mm256_max_ps(fl, zero), top));
      store(high + o, _mm256_min_ps(_mm256_max_ps(ce, zero), top));
    }
  }
  // Starts where the blocks stopped: with 1283 outputs it does 1280 to 1282, and with a multiple
  // of eight nothing.
  HorizontalPass(x, acc, mn, mx, scale, dst, low, high, o, x.outputs);
}

namespace {

// Sixteen blends in 16-bit lanes; the sums stay below 65536.
inline __m256i Blend16(__m256i a, __m256i b, __m256i wa, __m256i wb) {
  const __m256i s = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, wa),
                                                      _mm256_mullo_epi16(b, wb)),
                                     _mm256_set1_epi16(128));
  // The shift must be logical. With weights adding up to 256 a sum can reach 255 * 256 + 128 =
  // 65408, which a signed 16-bit lane holds as a negative number.
  return _mm256_srli_epi16(s, 8);
}

inline __m256i Load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

}  // namespace

// `w` runs from 0 to 256, so that both weights are non-negative; 0 gives row `a` back exactly and
// 256 gives row `b`.
void BlendRowsAvx2(const uint8_t* a, const uint8_t* b, unsigned w, int n, uint8_t* out) {
  const __m256i wa = _mm256_set1_epi16(short(256u - w)), wb = _mm256_set1_epi16(short(w));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i r = Blend16(Load16(a + i), Load16(b + i), wa, wb);
    const __m128i packed =
        _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
  // BlendRows counts from 0, so the pointers move on by i and the count shrinks to match.
  BlendRows(a + i, b + i, w, n - i, out + i);
}

void HalfSizeRowAvx2(const uint8_t* in, int half, uint8_t* out) {
  // The code below reads in[1], which a row of one texel does not have.
  if (half < 2) {
    HalfSizeRow(in, half, out);
    return;
  }
  const __m256i w64 = _mm256_set1_epi16(64), w192 = _mm256_set1_epi16(192);
  // Texels m = 1 .. while m + 16 < half: each reads in[m - 1 .. m + 16].
  int m = 1;
  // With half = 40 the blocks start at 1 and 17, and 33 is left to the plain loop. The last texel
  // never falls in a block, as it has no right neighbour to load.
  for (; m + 16 < half; m += 16) {
    const __m256i prev = Load16(in + m - 1), cur = Load16(in + m), next = Load16(in + m + 1);
    // For neighbours 100, 200 and 240 the even texel is (100 * 64 + 200 * 192 + 128) >> 8 = 175
    // and the odd one (200 * 192 + 240 * 64 + 128) >> 8 = 210.
    const __m256i even = Blend16(prev, cur, w64, w192);
    const __m256i odd = Blend16(cur, next, w192, w64);
    // Each 16-bit lane holds texel 2m in its low byte and 2m + 1 in its high byte.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * m),
                        _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
  }
  // Texel pair 0 is written here because the blocks start at m = 1; it has no left neighbour, so
  // its first output repeats in[0].
  out[0] = in[0];
  out[1] = Blend8(in[0], in[1], 64u);
  // Goes on from the first m no block covered and handles the clamped right edge.
  HalfSizeRow(in, half, out, m);
}

void ClampFlagsAvx2(const ClampTest& c, const uint16_t* const* low, const uint16_t* const* high,
                    int n, uint8_t* flags) {
  const __m256 scale = _mm256_set1_ps(65535.0f), zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f), below = _mm256_set1_ps(-c.slack);
  const __m256 above = _mm256_set1_ps(1.0f + c.slack);
  int t = 0;
  for (; t + 8 <= n; t += 8) {
    __m256 in[2][3];
    for (int i = 0; i < 3; i++) {
      const __m256 bias = _mm256_set1_ps(i == 0 ? 0.0f : c.bias);
      // Divides as ClampFlags does; multiplying by a rounded 1 / 65535 could differ in the last
      // bit and flip a flag near the limit.
      in[0][i] = _mm256_sub_ps(_mm256_div_ps(Load8(low[i] + t), scale), bias);
      in[1][i] = _mm256_sub_ps(_mm256_div_ps(Load8(high[i] + t), scale), bias);
    }
    __m256 clamps = zero;
    for (int ch = 0; ch < 3; ch++) {
      __m256 lo = _mm256_set1_ps(c.base[ch]), hi = lo;
      for (int i = 0; i < 3; i++) {
        // A negative coefficient swaps the ends: -0.5 over inputs 0.2 to 0.4 adds -0.2 to `lo` and
        // -0.1 to `hi`.
        const bool positive = c.coeff[ch][i] >= 0.0f;
        const __m256 k = _mm256_set1_ps(c.coeff[ch][i]);
        lo = _mm256_add_ps(lo, _mm256_mul_ps(k, in[positive ? 0 : 1][i]));
        hi = _mm256_add_ps(hi, _mm256_mul_ps(k, in[positive ? 1 : 0][i]));
      }
      // With a slack of 0.01, a channel from -0.1 to 0.3 is flagged, but one from -0.3 to -0.1 is
      // not: it clamps to 0 throughout, so averaging before or after the clamp gives the same.
      const __m256 under = _mm256_and_ps(_mm256_cmp_ps(lo, below, _CMP_LT_OQ),
                                         _mm256_cmp_ps(hi, zero, _CMP_GT_OQ));
      const __m256 over = _mm256_and_ps(_mm256_cmp_ps(hi, above, _CMP_GT_OQ),
                                        _mm256_cmp_ps(lo, one, _CMP_LT_OQ));
      clamps = _mm256_or_ps(clamps, _mm256_or_ps(under, over));
    }
    // One bit per lane, lane 0 lowest, spread into bytes of exactly 0 or 1 as the plain loop
    // writes them.
    const int mask = _mm256_movemask_ps(clamps);
    for (int b = 0; b < 8; b++) flags[t + b] = uint8_t((mask >> b) & 1);
  }
  ClampFlags(c, low, high, n, flags, t);
}

}  // namespace reduce
}  // namespace zelrender
