// Built with -mavx2 alone (no FMA): the sums round as the plain loop's do.
#include <immintrin.h>

#include <algorithm>

#include "Renderer/PictureReducerRows.h"

namespace zelrender {
namespace reduce {

namespace {

inline __m256 Load8(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

inline __m256 Load8(const uint16_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

template <typename T>
void ColumnSums(const T* const* rows, const float* w, int taps, int lo, int hi, float* acc,
                float* mn, float* mx) {
  const bool ranges = mn != nullptr && mx != nullptr;
  int i = lo;
  for (; i + 8 <= hi; i += 8) {
    __m256 s = _mm256_setzero_ps();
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
    if (ranges) {
      _mm256_storeu_ps(mn + i, l);
      _mm256_storeu_ps(mx + i, h);
    }
  }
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

template <typename T>
void Levels(const T* luma, const float* ta, const float* tb, float f, float inv,
            const TexelMatrix& m, int n, float* r, float* g, float* b) {
  const __m256 vf = _mm256_set1_ps(f), vinv = _mm256_set1_ps(inv);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 full = _mm256_set1_ps(255.0f);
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
    c = _mm256_blendv_ps(c, zero, _mm256_cmp_ps(c, zero, _CMP_LT_OQ));
    c = _mm256_blendv_ps(c, one, _mm256_cmp_ps(one, c, _CMP_LT_OQ));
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
    const __m256 u = _mm256_mul_ps(_mm256_add_ps(ua, _mm256_mul_ps(_mm256_sub_ps(ub, ua), vf)), vinv);
    const __m256 v = _mm256_mul_ps(_mm256_add_ps(va, _mm256_mul_ps(_mm256_sub_ps(vb, va), vf)), vinv);
    _mm256_storeu_ps(r + t, channel(m.m[0], y, u, v));
    _mm256_storeu_ps(g + t, channel(m.m[1], y, u, v));
    _mm256_storeu_ps(b + t, channel(m.m[2], y, u, v));
  }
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
      const size_t at = size_t(t) * n + size_t(o);
      const __m256i index =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(padded.index.data() + at));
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
      const __m256i words = _mm256_cvttps_epi32(value);
      const __m128i packed =
          _mm_packus_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    };
    // Clamped as std::clamp(v, 0, 65535): max(v, 0) is v only where v > 0.
    store(dst + o, _mm256_min_ps(_mm256_max_ps(v, zero), top));
    if (ranges) {
      const __m256 fl = _mm256_round_ps(_mm256_mul_ps(l, factor),
                                        _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m256 ce = _mm256_round_ps(_mm256_mul_ps(h, factor),
                                        _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
      store(low + o, _mm256_min_ps(_mm256_max_ps(fl, zero), top));
      store(high + o, _mm256_min_ps(_mm256_max_ps(ce, zero), top));
    }
  }
  HorizontalPass(x, acc, mn, mx, scale, dst, low, high, o, x.outputs);
}

}  // namespace reduce
}  // namespace zelrender
