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

// Each file that includes this builds its own copy for its own instruction set.
namespace {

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
