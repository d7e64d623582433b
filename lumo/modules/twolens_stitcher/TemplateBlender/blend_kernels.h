// Row kernels of the two-lens template blender (internal to the blender's sources).
//
// Every kernel maps an output pixel to a panorama position P on the W x H map grid (optionally
// through the view rotation), reads there the lens bits, each lens's weight and fisheye
// position, samples the fisheye and writes the weighted mean. All arithmetic is single
// precision; the bilinear weights are formed as (1 - fx)(1 - fy), fx(1 - fy), (1 - fx)fy, fx fy
// and summed in that order.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kerfabase/parallel_rows.h"

namespace vlm {
namespace stitcher {
namespace blend_detail {

constexpr float kTwoPi = 6.2831855f;
constexpr double kPi = 3.141592653589793;

// Rows, columns, first byte and row step of an image or of one lens's block of a stacked map.
struct Plane {
  const uchar* data = nullptr;
  size_t step = 0;
  int cols = 0, rows = 0;
  Plane() = default;
  explicit Plane(const cv::Mat& m)
      : data(m.data), step(m.dims >= 2 ? m.step[0] : 0), cols(m.cols), rows(m.rows) {}
  bool empty() const { return data == nullptr || cols <= 0 || rows <= 0; }
  template <typename T>
  const T* row(int r) const {
    return reinterpret_cast<const T*>(data + static_cast<size_t>(r) * step);
  }
};

// The four corners of one panorama-grid sample; shared by every block of the grid.
struct Cell {
  int x0, x1, y0, y1;
  float w00, w10, w01, w11;
};

inline void setWeights(Cell& c, float fx, float fy) {
  c.w00 = (1.0f - fx) * (1.0f - fy);
  c.w10 = fx * (1.0f - fy);
  c.w01 = (1.0f - fx) * fy;
  c.w11 = fx * fy;
}

// Columns wrap, rows clamp. False for a position that is not finite.
inline bool panoCell(float px, float py, int w, int h, Cell& c) {
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  const float fw = static_cast<float>(w);
  float x = px;
  if (x < 0.0f) {
    x = std::fmod(x, fw) + fw;
  } else if (x >= fw) {
    x = std::fmod(x, fw);
  }
  const float y = std::min(std::max(py, 0.0f), static_cast<float>(h - 1));
  int x0 = static_cast<int>(x);
  if (x0 >= w) x0 = 0;  // a tiny negative x rounds up to w, which is column 0
  const int y0 = static_cast<int>(y);
  c.x0 = x0;
  c.x1 = x0 + 1 == w ? 0 : x0 + 1;
  c.y0 = y0;
  c.y1 = std::min(y0 + 1, h - 1);
  setWeights(c, x - static_cast<float>(x0), y - static_cast<float>(y0));
  return true;
}

template <int CN>
inline void sampleFloat(const Plane& p, const Cell& c, float* out) {
  const float* r0 = p.row<float>(c.y0);
  const float* r1 = p.row<float>(c.y1);
  for (int k = 0; k < CN; ++k) {
    out[k] = r0[c.x0 * CN + k] * c.w00 + r0[c.x1 * CN + k] * c.w10 + r1[c.x0 * CN + k] * c.w01 +
             r1[c.x1 * CN + k] * c.w11;
  }
}

#if defined(__SSE2__)
// Three 8-bit channels of one bilinear sample at once, truncated: per channel the same products
// and sums, in the same order, as the scalar form.
inline __m128 sampleFisheyeBGR(const uchar* r0, const uchar* r1, int x0, int x1, const Cell& c) {
  const __m128i zero = _mm_setzero_si128();
  auto load = [&zero](const uchar* p) {
    const int v = p[0] | (p[1] << 8) | (p[2] << 16);
    return _mm_cvtepi32_ps(
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
  };
  const __m128 sum = _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(load(r0 + x0 * 3), _mm_set1_ps(c.w00)),
                            _mm_mul_ps(load(r0 + x1 * 3), _mm_set1_ps(c.w10))),
                 _mm_mul_ps(load(r1 + x0 * 3), _mm_set1_ps(c.w01))),
      _mm_mul_ps(load(r1 + x1 * 3), _mm_set1_ps(c.w11)));
  return _mm_cvtepi32_ps(_mm_cvttps_epi32(sum));
}

// The fisheye position of a sample and its corner cell, both axes clamped.
inline void fisheyeCell(const Plane& img, float mx, float my, Cell& c) {
  float qx = mx * static_cast<float>(img.cols);
  float qy = my * static_cast<float>(img.rows);
  qx = qx >= 0.0f ? std::min(qx, static_cast<float>(img.cols - 1)) : 0.0f;  // NaN -> 0
  qy = qy >= 0.0f ? std::min(qy, static_cast<float>(img.rows - 1)) : 0.0f;
  c.x0 = static_cast<int>(qx);
  c.y0 = static_cast<int>(qy);
  c.x1 = std::min(c.x0 + 1, img.cols - 1);
  c.y1 = std::min(c.y0 + 1, img.rows - 1);
  setWeights(c, qx - static_cast<float>(c.x0), qy - static_cast<float>(c.y0));
}
#endif

// The fisheye sampler: normalised position, both axes clamped, the result truncated to the
// element type.
template <typename V, int CN>
inline void sampleFisheye(const Plane& img, float mx, float my, float* out) {
  float qx = mx * static_cast<float>(img.cols);
  float qy = my * static_cast<float>(img.rows);
  qx = qx >= 0.0f ? std::min(qx, static_cast<float>(img.cols - 1)) : 0.0f;  // NaN -> 0
  qy = qy >= 0.0f ? std::min(qy, static_cast<float>(img.rows - 1)) : 0.0f;
  const int x0 = static_cast<int>(qx), y0 = static_cast<int>(qy);
  const int x1 = std::min(x0 + 1, img.cols - 1), y1 = std::min(y0 + 1, img.rows - 1);
  Cell c{};
  c.x0 = x0;
  c.x1 = x1;
  c.y0 = y0;
  c.y1 = y1;
  setWeights(c, qx - static_cast<float>(x0), qy - static_cast<float>(y0));
  const V* r0 = img.row<V>(y0);
  const V* r1 = img.row<V>(y1);
#if defined(__SSE2__)
  if constexpr (std::is_same<V, uchar>::value && CN == 3) {
    alignas(16) float v[4];
    _mm_store_ps(v, sampleFisheyeBGR(r0, r1, x0, x1, c));
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
    return;
  }
#endif
  for (int k = 0; k < CN; ++k) {
    const float v = static_cast<float>(r0[x0 * CN + k]) * c.w00 +
                    static_cast<float>(r0[x1 * CN + k]) * c.w10 +
                    static_cast<float>(r1[x0 * CN + k]) * c.w01 +
                    static_cast<float>(r1[x1 * CN + k]) * c.w11;
    out[k] = static_cast<float>(static_cast<V>(static_cast<int>(v)));
  }
}

// A lens's fisheye mask or fisheye alpha (float, lens-local normalised coordinates).
inline float sampleFisheyeWeight(const Plane& w, float mx, float my, bool sideBySide) {
  if (w.empty()) return 0.0f;
  float x = mx;
  if (sideBySide) x = mx > 0.5f ? 2.0f * (mx - 0.5f) : 2.0f * mx;
  float qx = x * static_cast<float>(w.cols);
  float qy = my * static_cast<float>(w.rows);
  qx = qx >= 0.0f ? std::min(qx, static_cast<float>(w.cols - 1)) : 0.0f;
  qy = qy >= 0.0f ? std::min(qy, static_cast<float>(w.rows - 1)) : 0.0f;
  Cell c{};
  c.x0 = static_cast<int>(qx);
  c.y0 = static_cast<int>(qy);
  c.x1 = std::min(c.x0 + 1, w.cols - 1);
  c.y1 = std::min(c.y0 + 1, w.rows - 1);
  setWeights(c, qx - static_cast<float>(c.x0), qy - static_cast<float>(c.y0));
  float v;
  sampleFloat<1>(w, c, &v);
  return v;
}

// The map sample of the three-channel mask kernel: corners holding exactly (-1, -1) drop out.
inline void sampleMapValid(const Plane& p, const Cell& c, float* out) {
  const float* r0 = p.row<float>(c.y0);
  const float* r1 = p.row<float>(c.y1);
  const float* v[4] = {r0 + 2 * c.x0, r0 + 2 * c.x1, r1 + 2 * c.x0, r1 + 2 * c.x1};
  float w[4] = {c.w00, c.w10, c.w01, c.w11};
  float sum = 0.0f, x = 0.0f, y = 0.0f;
  for (int i = 0; i < 4; ++i) {
    if (v[i][0] == -1.0f && v[i][1] == -1.0f) w[i] = 0.0f;
    sum += w[i];
  }
  if (sum == 0.0f) {
    out[0] = out[1] = -1.0f;
    return;
  }
  for (int i = 0; i < 4; ++i) {
    x += v[i][0] * (w[i] / sum);
    y += v[i][1] * (w[i] / sum);
  }
  out[0] = x;
  out[1] = y;
}

inline uchar lensBits(const Plane& index, const Cell& c) {
  const uchar* r0 = index.row<uchar>(c.y0);
  const uchar* r1 = index.row<uchar>(c.y1);
  return static_cast<uchar>(r0[c.x0] | r0[c.x1] | r1[c.x0] | r1[c.x1]);
}

// The column part of the panorama cell of one output column (no rotation).
struct ColumnCell {
  int x0, x1;
  float fx;
};

// Output pixel -> panorama position, with the optional view rotation.
struct Positioner {
  int W = 0, H = 0;
  float sx = 0, sy = 0;
  float R[9] = {};  // row-major
  bool rotated = false;
  Plane sphere;

  // Turns P by the rotation; false when the result is not a usable position.
  bool rotate(float& px, float& py) const {
    if (!rotated) return true;
    Cell c{};
    if (!panoCell(px, py, W, H, c)) return false;
    float d[3];
    sampleFloat<3>(sphere, c, d);
    const float x = R[0] * d[0] + R[1] * d[1] + R[2] * d[2];
    const float y = R[3] * d[0] + R[4] * d[1] + R[5] * d[2];
    const float z = R[6] * d[0] + R[7] * d[1] + R[8] * d[2];
    const float n = std::sqrt(x * x + y * y + z * z);
    const float theta = std::acos(z / n);
    const float phi = std::fmod(std::atan2(y / n, x / n) + kTwoPi, kTwoPi);
    px = static_cast<float>(W) * (kTwoPi - phi) / kTwoPi;
    py = static_cast<float>((H - 1) * (static_cast<double>(theta) / kPi));
    return std::isfinite(px) && std::isfinite(py);
  }
  bool position(int r, int c, float& px, float& py) const {
    px = static_cast<float>(c) * sx;
    py = static_cast<float>(r) * sy;
    return rotate(px, py);
  }
  // Without a rotation the column part of every cell repeats from row to row: `columns` holds
  // it once per call, as panoCell computes it.
  const ColumnCell* columns = nullptr;
  bool cell(int r, int c, float& px, float& py, Cell& out) const {
    if (columns == nullptr) return position(r, c, px, py) && panoCell(px, py, W, H, out);
    px = static_cast<float>(c) * sx;
    py = static_cast<float>(r) * sy;
    const float y = std::min(std::max(py, 0.0f), static_cast<float>(H - 1));
    const ColumnCell& cc = columns[c];
    out.x0 = cc.x0;
    out.x1 = cc.x1;
    out.y0 = static_cast<int>(y);
    out.y1 = std::min(out.y0 + 1, H - 1);
    setWeights(out, cc.fx, y - static_cast<float>(out.y0));
    return true;
  }
};

// The column table of an output `cols` wide, or nothing when a rotation is set.
inline std::vector<ColumnCell> columnTable(const Positioner& pos, int cols) {
  std::vector<ColumnCell> table;
  if (pos.rotated) return table;
  table.resize(static_cast<size_t>(cols));
  for (int c = 0; c < cols; ++c) {
    Cell cell{};
    if (!panoCell(static_cast<float>(c) * pos.sx, 0.0f, pos.W, pos.H, cell)) return {};
    // fx as panoCell derives it, recovered from the weights would round: recompute the same way.
    const float fw = static_cast<float>(pos.W);
    float x = static_cast<float>(c) * pos.sx;
    if (x >= fw) x = std::fmod(x, fw);
    table[static_cast<size_t>(c)] = {cell.x0, cell.x1, x - static_cast<float>(cell.x0)};
  }
  return table;
}

template <typename V>
inline V truncateToElement(float v) {
  return static_cast<V>(static_cast<int>(v));
}

// Nearest integer, ties to even, clamped to the element's range.
template <typename V>
inline V roundToElement(float v) {
  const float hi = static_cast<float>(std::numeric_limits<V>::max());
  const float r = std::nearbyint(v);
  if (!(r > 0.0f)) return 0;
  return static_cast<V>(r > hi ? hi : r);
}

// What every kernel reads besides its own extras.
struct Common {
  Plane lenses[2];
  Plane maps[2];     // per-lens blocks of the fisheye-to-sphere map
  Plane alphas[2];   // per-lens blocks of the sphere alpha
  Plane gains[2];    // per-lens blocks of a gain image, when the kernel takes one
  Plane weights[2];  // fisheye masks or fisheye alphas, when the kernel takes them
  Plane index;                  // alpha-index map
  Positioner pos;
  const std::atomic<int32_t>* cancel = nullptr;
  bool sideBySide = true;       // fisheye arrangement 0
  int lensCount = 2;
  bool vectorKernels = true;    // false: the scalar forms only (the tests' reference)
};

// Rows in parallel (grain 1); inside a worker's range, tiles of a few rows by a few dozen
// columns keep the fisheye rows that neighbouring output rows read in cache. Each row reads the
// cancel flag once, when its band of rows starts, and is skipped whole when it is set.
template <typename Body>
void forTiles(int rows, int cols, const Common& k, Body body) {
  constexpr int kTileRows = 16, kTileCols = 64;
  kerfa::ParallelRows(0, rows, 1, [&](int begin, int end) {
    bool live[kTileRows];
    for (int r0 = begin; r0 < end; r0 += kTileRows) {
      const int r1 = std::min(r0 + kTileRows, end);
      for (int r = r0; r < r1; ++r) live[r - r0] = k.cancel->load(std::memory_order_relaxed) == 0;
      for (int c0 = 0; c0 < cols; c0 += kTileCols) {
        const int c1 = std::min(c0 + kTileCols, cols);
        for (int r = r0; r < r1; ++r) {
          if (live[r - r0]) body(r, c0, c1);
        }
      }
    }
  }, kerfa::Partitioner::kAuto);
}

enum class Weight { kPlain, kMLP, kColorGain, kMask };

// alphaBlend of two 8-bit lenses without a view rotation, eight output pixels at a time with
// AVX2: the panorama samples as the scalar form computes them, the fisheye samples in fixed
// point (each within one of the float formula's). False, having written nothing, where the CPU
// or the call does not fit it.
bool alphaBlendRowsAvx2(const Common& shared, cv::Mat& out);

// alphaBlend, alphaBlendWithMLP, alphaBlendWithColorGain and the one- and two-channel
// alphaBlendWithFishmask.
#if defined(__SSE2__)
// alphaBlend on three 8-bit channels: the sums, the division and the conversion of all channels
// at once, each channel with the scalar form's operations.
inline void alphaBlendRowsBGR(const Common& shared, cv::Mat& out) {
  const int cols = out.cols;
  forTiles(out.rows, cols, shared, [&](int r, int cBegin, int cEnd) {
    const Common k = shared;
    uchar* o = out.ptr<uchar>(r);
    const __m128 half = _mm_set1_ps(0.5f);
    for (int c = cBegin; c < cEnd; ++c) {
      __m128 S = _mm_setzero_ps();
      float A = 0.0f, px, py;
      Cell cell{};
      if (k.pos.cell(r, c, px, py, cell)) {
        const uchar bits = lensBits(k.index, cell);
        for (int l = 0; l < 2; ++l) {
          if (!(bits & (1u << l))) continue;
          float a;
          sampleFloat<1>(k.alphas[l], cell, &a);
          if (!(a > 0.0f)) continue;
          float m[2];
          sampleFloat<2>(k.maps[l], cell, m);
          Cell f{};
          fisheyeCell(k.lenses[l], m[0], m[1], f);
          const Plane& img = k.lenses[l];
          const __m128 s = sampleFisheyeBGR(img.row<uchar>(f.y0), img.row<uchar>(f.y1), f.x0,
                                            f.x1, f);
          S = _mm_add_ps(S, _mm_mul_ps(_mm_set1_ps(a), s));
          A += a;
        }
      }
      const float Ad = A > 0.0f ? A : 1.0f;
      alignas(16) int v[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(v),
                      _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(S, _mm_set1_ps(Ad)), half)));
      o[c * 3] = static_cast<uchar>(v[0]);
      o[c * 3 + 1] = static_cast<uchar>(v[1]);
      o[c * 3 + 2] = static_cast<uchar>(v[2]);
    }
  });
}
#endif

template <typename V, int CN, Weight M>
void alphaBlendRows(const Common& shared, cv::Mat& out) {
  if constexpr (std::is_same<V, uchar>::value && M == Weight::kPlain) {
    if (shared.vectorKernels && alphaBlendRowsAvx2(shared, out)) return;
  }
#if defined(__SSE2__)
  if constexpr (std::is_same<V, uchar>::value && CN == 3 && M == Weight::kPlain) {
    if (shared.lensCount == 2) {
      alphaBlendRowsBGR(shared, out);
      return;
    }
  }
#endif
  const int cols = out.cols;
  forTiles(out.rows, cols, shared, [&](int r, int cBegin, int cEnd) {
    const Common k = shared;  // locals: the output bytes cannot alias them
    V* o = out.ptr<V>(r);
    for (int c = cBegin; c < cEnd; ++c) {
      float S[CN] = {}, A = 0.0f;
      float px, py;
      Cell cell{};
      if (k.pos.cell(r, c, px, py, cell)) {
        const uchar bits = lensBits(k.index, cell);
        for (int l = 0; l < k.lensCount; ++l) {
          if (!(bits & (1u << l))) continue;
          float a;
          sampleFloat<1>(k.alphas[l], cell, &a);
          if (!(a > 0.0f)) continue;
          float m[2], s[CN];
          sampleFloat<2>(k.maps[l], cell, m);
          sampleFisheye<V, CN>(k.lenses[l], m[0], m[1], s);
          float w = a;
          if (M == Weight::kMask) {
            w = a * sampleFisheyeWeight(k.weights[l], m[0], m[1], k.sideBySide);
            if (!(w > 0.0f)) continue;
          }
          if (M == Weight::kMLP || M == Weight::kColorGain) {
            float g[3];
            sampleFloat<3>(k.gains[l], cell, g);
            for (int ch = 0; ch < CN; ++ch) {
              const float v = M == Weight::kMLP ? std::max((s[ch] + 255.0f) * g[ch] - 255.0f, 0.0f)
                                                : std::max(s[ch] * g[ch], 0.0f);
              S[ch] += w * v;
            }
          } else {
            for (int ch = 0; ch < CN; ++ch) S[ch] += w * s[ch];
          }
          A += w;
        }
      }
      const float Ad = A > 0.0f ? A : 1.0f;
      for (int ch = 0; ch < CN; ++ch) {
        const float v = S[ch] / Ad + 0.5f;
        o[c * CN + ch] = (M == Weight::kMLP || M == Weight::kColorGain) ? roundToElement<V>(v)
                                                                        : truncateToElement<V>(v);
      }
    }
  });
}

// The three-channel alphaBlendWithFishmask: where every mask removes the pixel, the unmasked
// alphas still fill it.
inline void fishmaskRows3(const Common& shared, cv::Mat& out) {
  const int cols = out.cols;
  forTiles(out.rows, cols, shared, [&](int r, int cBegin, int cEnd) {
    const Common k = shared;
    uchar* o = out.ptr<uchar>(r);
    for (int c = cBegin; c < cEnd; ++c) {
      float a[2] = {0, 0}, mu[2] = {0, 0}, s[2][3] = {};
      float px, py;
      Cell cell{};
      if (k.pos.cell(r, c, px, py, cell)) {
        const uchar bits = lensBits(k.index, cell);
        for (int l = 0; l < 2; ++l) {
          if (!(bits & (1u << l))) continue;
          sampleFloat<1>(k.alphas[l], cell, &a[l]);
          if (!(a[l] > 0.0f)) continue;
          float m[2];
          sampleMapValid(k.maps[l], cell, m);
          mu[l] = sampleFisheyeWeight(k.weights[l], m[0], m[1], k.sideBySide);
          sampleFisheye<uchar, 3>(k.lenses[l], m[0], m[1], s[l]);
        }
      }
      float w[2] = {a[0] * mu[0], a[1] * mu[1]};
      if (!(w[0] > 0.0f) && !(w[1] > 0.0f)) {
        w[0] = a[0];
        w[1] = a[1];
      }
      float S[3] = {}, A = 0.0f;
      for (int l = 0; l < 2; ++l) {
        if (!(w[l] > 0.0f)) continue;
        for (int ch = 0; ch < 3; ++ch) S[ch] += w[l] * s[l][ch];
        A += w[l];
      }
      const float Ad = A > 0.0f ? A : 1.0f;
      for (int ch = 0; ch < 3; ++ch) o[c * 3 + ch] = truncateToElement<uchar>(S[ch] / Ad + 0.5f);
    }
  });
}

// alphaBlendWithFishAlpha: weights from the fisheye alphas; where lens 0's vanishes, every
// later lens counts fully.
inline void fishAlphaRows(const Common& shared, cv::Mat& out) {
  const int cols = out.cols;
  forTiles(out.rows, cols, shared, [&](int r, int cBegin, int cEnd) {
    const Common k = shared;
    uchar* o = out.ptr<uchar>(r);
    for (int c = cBegin; c < cEnd; ++c) {
      float S[3] = {}, A = 0.0f;
      float px, py;
      Cell cell{};
      if (k.pos.cell(r, c, px, py, cell)) {
        const uchar bits = lensBits(k.index, cell);
        bool fallback = false;
        for (int l = 0; l < k.lensCount; ++l) {
          if (!fallback && !(bits & (1u << l))) continue;
          float m[2];
          sampleFloat<2>(k.maps[l], cell, m);
          float w = 1.0f;
          if (!fallback) {
            w = sampleFisheyeWeight(k.weights[l], m[0], m[1], k.sideBySide);
            if (!(w > 0.0f)) {
              if (l == 0) fallback = true;
              continue;
            }
          }
          float s[3];
          sampleFisheye<uchar, 3>(k.lenses[l], m[0], m[1], s);
          for (int ch = 0; ch < 3; ++ch) S[ch] += w * s[ch];
          A += w;
        }
      }
      const float Ad = A > 0.0f ? A : 1.0f;
      for (int ch = 0; ch < 3; ++ch) o[c * 3 + ch] = truncateToElement<uchar>(S[ch] / Ad + 0.5f);
    }
  });
}

// The nadir logo: an equirectangular strip over the bottom fraction f of the grid.
struct Logo {
  cv::Mat image, alpha;
  float fraction = 0.0f, scale = 1.0f;
  bool on() const { return !image.empty(); }
  // Logo position of panorama position P; false above the strip.
  bool at(float px, float py, int H, cv::Vec2f& q) const {
    if (!on()) return false;
    const float yl = py - static_cast<float>(H) * (1.0f - fraction);
    if (!(yl >= 0.0f)) return false;
    q = cv::Vec2f(px * scale, yl * scale);
    return true;
  }
};

}  // namespace blend_detail
}  // namespace stitcher
}  // namespace vlm
