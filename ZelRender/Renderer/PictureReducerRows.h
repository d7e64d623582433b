// The picture reducer's two passes over one output row. The vertical pass sums, for every
// source column, the row's taps (added in tap order from 0, each product rounded before it is
// added) and finds the lowest and highest sample among them; the horizontal pass sums those
// column values over each output's taps, rounds the sum and widens the range to whole values.
// The AVX2 forms give the same values bit for bit; the processor check picks them. Any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Renderer/PictureReducer.h"

namespace zelrender {
namespace reduce {

// Whether this processor runs the AVX2 forms below (checked once).
bool HasAvx2();

// For i in [lo, hi): acc[i] = sum of w[t] * rows[t][i], mn[i] and mx[i] the extremes (both
// null: none). rows[t] points at sample 0 of tap row t.
void ColumnSumsAvx2(const uint8_t* const* rows, const float* w, int taps, int lo, int hi,
                    float* acc, float* mn, float* mx);
void ColumnSumsAvx2(const uint16_t* const* rows, const float* w, int taps, int lo, int hi,
                    float* acc, float* mn, float* mx);
// An axis's taps as `taps` rows of `outputs` entries: row t holds every output's tap t, and
// outputs with fewer taps repeat their last index with a weight of 0, which adds nothing to a
// sum and changes no extreme.
struct PaddedTaps {
  int taps = 0;
  int outputs = 0;
  std::vector<int32_t> index;
  std::vector<float> weight;
};
PaddedTaps PadTaps(const ReduceAxis& x);
// HorizontalPass over eight outputs at a time, through `padded` (PadTaps of x).
void HorizontalPassAvx2(const ReduceAxis& x, const PaddedTaps& padded, const float* acc,
                        const float* mn, const float* mx, float scale, uint16_t* dst,
                        uint16_t* low, uint16_t* high);

// The colour conversion of the full-size path, one channel per row: channel c of a texel is
// m[c][0] * Y + m[c][1] * U + m[c][2] * V + m[c][3], added in that order.
struct TexelMatrix {
  float m[3][4];
};
// TexelLevels, built for AVX2.
void TexelLevelsAvx2(const uint8_t* luma, const float* ta, const float* tb, float f, float inv,
                     const TexelMatrix& m, int n, float* r, float* g, float* b);
void TexelLevelsAvx2(const uint16_t* luma, const float* ta, const float* tb, float f,
                     float inv, const TexelMatrix& m, int n, float* r, float* g, float* b);

// Whether a view pixel's colours may clamp, from the lowest and highest of its tap samples (on
// 0 ... 65535): each channel's lowest and highest value of base + coeff * (y, u - bias,
// v - bias) over that box, the coefficients' signs picking each input's end, beyond the cube
// by more than `slack` on one side while not wholly beyond it.
struct ClampTest {
  float base[3];
  float coeff[3][3];
  float bias;
  float slack;
};
// ClampFlags, built for AVX2.
void ClampFlagsAvx2(const ClampTest& c, const uint16_t* const* low, const uint16_t* const* high,
                    int n, uint8_t* flags);

// BlendRows and HalfSizeRow, built for AVX2.
void BlendRowsAvx2(const uint8_t* a, const uint8_t* b, unsigned w, int n, uint8_t* out);
void HalfSizeRowAvx2(const uint8_t* in, int half, uint8_t* out);

// Each file that includes this builds its own copy for its own instruction set.
namespace {

// a + (b - a) * w / 256 rounded half up, as the texture filter blends two 8-bit levels: the
// same integer as (a * (256 - w) + b * w + 128) / 256, whose terms fit 16 bits unsigned.
inline uint8_t Blend8(unsigned a, unsigned b, unsigned w) {
  return uint8_t((a * (256u - w) + b * w + 128u) >> 8);
}

// flags[t] = whether pixel t of n clamps; low[i] and high[i] are plane i's rows.
inline void ClampFlags(const ClampTest& c, const uint16_t* const* low,
                       const uint16_t* const* high, int n, uint8_t* flags, int begin = 0) {
  for (int t = begin; t < n; t++) {
    float in[2][3];
    for (int i = 0; i < 3; i++) {
      const float bias = i == 0 ? 0.0f : c.bias;
      in[0][i] = float(low[i][t]) / 65535.0f - bias;
      in[1][i] = float(high[i][t]) / 65535.0f - bias;
    }
    bool clamps = false;
    for (int ch = 0; ch < 3; ch++) {
      float lo = c.base[ch], hi = c.base[ch];
      for (int i = 0; i < 3; i++) {
        const bool positive = c.coeff[ch][i] >= 0.0f;
        lo += c.coeff[ch][i] * in[positive ? 0 : 1][i];
        hi += c.coeff[ch][i] * in[positive ? 1 : 0][i];
      }
      clamps = clamps || (lo < -c.slack && hi > 0.0f) || (hi > 1.0f + c.slack && lo < 1.0f);
    }
    flags[t] = clamps ? 1 : 0;
  }
}

// out[i] = Blend8(a[i], b[i], w) for i < n.
inline void BlendRows(const uint8_t* a, const uint8_t* b, unsigned w, int n, uint8_t* out) {
  for (int i = 0; i < n; i++) out[i] = Blend8(a[i], b[i], w);
}

// A row of `half` texels read at the 2 * half texel centres of a row twice as wide: texel 2m
// between m - 1 and m at three quarters, 2m + 1 between m and m + 1 at a quarter, clamped.
inline void HalfSizeRow(const uint8_t* in, int half, uint8_t* out, int begin = 0) {
  for (int m = begin; m < half; m++) {
    out[2 * m] = m == 0 ? in[0] : Blend8(in[m - 1], in[m], 192u);
    out[2 * m + 1] = m + 1 == half ? in[m] : Blend8(in[m], in[m + 1], 64u);
  }
}

// The 8-bit levels the full-size path stores for texels [begin, n) of a luma row: Y is
// luma[t] * inv, U and V are chroma rows ta and tb (interleaved u, v per texel) blended by f,
// times inv; each channel clamped to 0 ... 1, times 255 and rounded, into r, g and b.
template <typename T>
inline void TexelLevels(const T* luma, const float* ta, const float* tb, float f, float inv,
                        const TexelMatrix& m, int begin, int n, float* r, float* g, float* b) {
  auto level = [](float c) { return std::nearbyint(std::clamp(c, 0.0f, 1.0f) * 255.0f); };
  for (int t = begin; t < n; t++) {
    const float yv = float(luma[t]) * inv;
    const float uv = (ta[2 * t] + (tb[2 * t] - ta[2 * t]) * f) * inv;
    const float vv = (ta[2 * t + 1] + (tb[2 * t + 1] - ta[2 * t + 1]) * f) * inv;
    r[t] = level(m.m[0][0] * yv + m.m[0][1] * uv + m.m[0][2] * vv + m.m[0][3]);
    g[t] = level(m.m[1][0] * yv + m.m[1][1] * uv + m.m[1][2] * vv + m.m[1][3]);
    b[t] = level(m.m[2][0] * yv + m.m[2][1] * uv + m.m[2][2] * vv + m.m[2][3]);
  }
}

// dst[o] = the rounded sum of x's taps of acc times `scale`, clamped to 16 bits; with mn and
// mx, low[o] and high[o] the floor and ceiling of their extremes over the taps times `scale`.
// Outputs [begin, end), or all of them.
inline void HorizontalPass(const ReduceAxis& x, const float* acc, const float* mn,
                           const float* mx, float scale, uint16_t* dst, uint16_t* low,
                           uint16_t* high, int begin = 0, int end = -1) {
  const bool ranges = mn != nullptr && mx != nullptr;
  if (end < 0) end = x.outputs;
  for (int o = begin; o < end; o++) {
    const int first = x.first[size_t(o)], count = x.count[size_t(o)];
    const float* w = x.weights.data() + x.offset[size_t(o)];
    const float* a = acc + first;
    float s = 0.0f;
    for (int t = 0; t < count; t++) s += w[t] * a[t];
    const float v = std::nearbyint(s * scale);
    dst[o] = uint16_t(std::clamp(v, 0.0f, 65535.0f));
    if (ranges) {
      float l = mn[first], h = mx[first];
      for (int t = 1; t < count; t++) {
        l = std::min(l, mn[first + t]);
        h = std::max(h, mx[first + t]);
      }
      low[o] = uint16_t(std::clamp(std::floor(l * scale), 0.0f, 65535.0f));
      high[o] = uint16_t(std::clamp(std::ceil(h * scale), 0.0f, 65535.0f));
    }
  }
}

}  // namespace
}  // namespace reduce
}  // namespace zelrender
