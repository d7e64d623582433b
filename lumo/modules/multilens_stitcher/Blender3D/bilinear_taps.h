// The bilinear rule of the stereo blender's map lookups and composition, cut in two: the taps of
// one axis (the two neighbours and the fraction after the clamp or wrap), and the weighted sum
// at a pair of taps, (1 - fx)(1 - fy), fx(1 - fy), (1 - fx)fy, fx fy. A whole row or column of
// taps is worked out once where many samples share them; the values are those of one point at
// a time.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "multilens_stitcher/Geometry/Transform.h"

namespace vlm {
namespace stitcher_ostra {
namespace detail {

struct Tap {
  int i0, i1;
  float f;
};

inline Tap clampTap(float u, int size) {
  Tap t;
  clampAxis(u, size, t.i0, t.i1);
  t.f = u - static_cast<float>(t.i0);
  return t;
}

inline Tap wrapTap(float u, int size) {
  Tap t;
  wrapAxis(u, size, t.i0, t.i1);
  t.f = u - static_cast<float>(t.i0);
  return t;
}

// Taps of coordinates i * scale (plus offset before the scale), i = 0 .. count - 1.
inline std::vector<Tap> axisTaps(int count, int offset, float scale, int size, bool wrap) {
  std::vector<Tap> taps(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float u = static_cast<float>(offset + i) * scale;
    taps[static_cast<size_t>(i)] = wrap ? wrapTap(u, size) : clampTap(u, size);
  }
  return taps;
}

struct Weights {
  float w00, w01, w10, w11;
};

inline Weights weightsOf(const Tap& tx, const Tap& ty) {
  const float fx = tx.f, fy = ty.f;
  return {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
}

// The weighted sum with the weights of (tx, ty) worked out already.
template <int N>
inline cv::Vec<float, N> bilinearAt(const cv::Mat& m, const Tap& tx, const Tap& ty,
                                    const Weights& w) {
  typedef cv::Vec<float, N> V;
  const V* r0 = m.ptr<V>(ty.i0);
  const V* r1 = m.ptr<V>(ty.i1);
  V out;
  for (int k = 0; k < N; ++k) {
    out[k] =
        w.w00 * r0[tx.i0][k] + w.w01 * r0[tx.i1][k] + w.w10 * r1[tx.i0][k] + w.w11 * r1[tx.i1][k];
  }
  return out;
}

template <int N>
inline cv::Vec<float, N> bilinearAt(const cv::Mat& m, const Tap& tx, const Tap& ty) {
  return bilinearAt<N>(m, tx, ty, weightsOf(tx, ty));
}

}  // namespace detail
}  // namespace stitcher_ostra
}  // namespace vlm
