// Bilinear samplers and typed remaps of the two-lens vlm::Transform (declared in lens_map.h).
//
// Positions are (x, y) = (column, row) with pixel centres on whole numbers. The clamp and wrap
// rules are the multi-lens engine's; the corner weights are formed as ax = x0 + (1 - x) and
// summed TL, TR, BL, BR, so that results match the two-lens blender bit for bit. Integer
// elements take the sum truncated toward zero. A position that is not finite leaves the output
// element as it was.
#pragma once

#include <opencv2/core.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "kerfabase/parallel_rows.h"
#include "lens/lens_map.h"
#include "multilens_stitcher/Geometry/Transform.h"

namespace vlm {
namespace twolens_detail {

// How a sampler turns its position into pixels.
enum class Scale { kPixels, kBySize, kBySizeMinusOne };

// The fields of a sampled image, read once per remap rather than once per pixel.
struct Source {
  const uchar* data;
  size_t step;
  int cols, rows;
  explicit Source(const cv::Mat& m)
      : data(m.data), step(m.dims >= 2 ? m.step[0] : 0), cols(m.cols), rows(m.rows) {}
  // Only the shape, for callers that compute the elements themselves from the corners.
  Source(int rows, int cols) : data(nullptr), step(0), cols(cols), rows(rows) {}
};

// The four corners of one bilinear sample and their weights.
struct Cell {
  const uchar* row0;
  const uchar* row1;
  int x0, x1, y0, y1;
  float wTL, wTR, wBL, wBR;
};

// False when nothing is to be sampled (empty image, no channel, position not finite).
template <bool WrapX, bool WrapY, Scale S>
inline __attribute__((always_inline)) bool prepare(const Source& image, float x, float y,
                                                   Cell& cell) {
  const int cols = image.cols, rows = image.rows;
  if (cols <= 0 || rows <= 0) return false;
  if (S == Scale::kBySize) {
    x *= static_cast<float>(cols);
    y *= static_cast<float>(rows);
  } else if (S == Scale::kBySizeMinusOne) {
    x *= static_cast<float>(cols - 1);
    y *= static_cast<float>(rows - 1);
  }
  // Also catches a finite position that scaled past the float range.
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  int& y0 = cell.y0;
  int& y1 = cell.y1;
  if (WrapX) {
    stitcher_ostra::detail::wrapAxis(x, cols, cell.x0, cell.x1);
  } else {
    stitcher_ostra::detail::clampAxis(x, cols, cell.x0, cell.x1);
  }
  if (WrapY) {
    stitcher_ostra::detail::wrapAxis(y, rows, y0, y1);
  } else {
    stitcher_ostra::detail::clampAxis(y, rows, y0, y1);
  }
  const float ax = static_cast<float>(cell.x0) + (1.0f - x);
  const float ay = static_cast<float>(y0) + (1.0f - y);
  cell.wTL = ax * ay;
  cell.wTR = ay - cell.wTL;
  cell.wBL = ax - cell.wTL;
  cell.wBR = ((1.0f - ax) - ay) + cell.wTL;
  cell.row0 = image.data + static_cast<size_t>(y0) * image.step;
  cell.row1 = image.data + static_cast<size_t>(y1) * image.step;
  return true;
}

#if defined(__SSE2__)
// Three or four floats of one element, without reading past it.
template <int N>
inline __attribute__((always_inline)) __m128 loadElement(const float* p) {
  if (N == 4) return _mm_loadu_ps(p);
  const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
  return _mm_movelh_ps(xy, _mm_load_ss(p + 2));
}

template <int N>
inline __attribute__((always_inline)) void storeElement(float* p, __m128 v) {
  if (N == 4) {
    _mm_storeu_ps(p, v);
  } else {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
  }
}
#endif

// One element per channel; the reference the vector forms are checked against.
template <typename T>
inline void blendScalar(const Cell& cell, T& out, int channels);

template <typename T>
inline __attribute__((always_inline)) void blend(const Cell& cell, T& out, int channels) {
  typedef typename T::value_type V;
#if defined(__SSE2__)
  // All channels of a float element at once: per channel the same products and sums, in the
  // same order, as the scalar form below.
  if constexpr (std::is_same<V, float>::value && (T::channels == 3 || T::channels == 4)) {
    if (channels >= T::channels) {
      constexpr int N = T::channels;
      const float* r0 = reinterpret_cast<const float*>(cell.row0);
      const float* r1 = reinterpret_cast<const float*>(cell.row1);
      const __m128 tl = loadElement<N>(r0 + static_cast<ptrdiff_t>(cell.x0) * N);
      const __m128 tr = loadElement<N>(r0 + static_cast<ptrdiff_t>(cell.x1) * N);
      const __m128 bl = loadElement<N>(r1 + static_cast<ptrdiff_t>(cell.x0) * N);
      const __m128 br = loadElement<N>(r1 + static_cast<ptrdiff_t>(cell.x1) * N);
      const __m128 s = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(tl, _mm_set1_ps(cell.wTL)),
                                _mm_mul_ps(tr, _mm_set1_ps(cell.wTR))),
                     _mm_mul_ps(bl, _mm_set1_ps(cell.wBL))),
          _mm_mul_ps(br, _mm_set1_ps(cell.wBR)));
      storeElement<N>(reinterpret_cast<float*>(&out), s);
      return;
    }
  }
#endif
  blendScalar(cell, out, channels);
}

template <typename T>
inline __attribute__((always_inline)) void blendScalar(const Cell& cell, T& out, int channels) {
  typedef typename T::value_type V;
  const T& tl = reinterpret_cast<const T*>(cell.row0)[cell.x0];
  const T& tr = reinterpret_cast<const T*>(cell.row0)[cell.x1];
  const T& bl = reinterpret_cast<const T*>(cell.row1)[cell.x0];
  const T& br = reinterpret_cast<const T*>(cell.row1)[cell.x1];
  auto mix = [&](int k) {
    const float s = ((static_cast<float>(tl[k]) * cell.wTL + static_cast<float>(tr[k]) * cell.wTR) +
                     static_cast<float>(bl[k]) * cell.wBL) +
                    static_cast<float>(br[k]) * cell.wBR;
    if (std::is_floating_point<V>::value) {
      out[k] = static_cast<V>(s);
    } else {
      // The weights sum to 1, so s stays within the element's range up to rounding.
      out[k] = static_cast<V>(static_cast<int>(s));
    }
  };
  if (channels >= T::channels) {
    for (int k = 0; k < T::channels; ++k) mix(k);
  } else {
    for (int k = 0; k < channels; ++k) mix(k);
  }
}

template <bool WrapX, bool WrapY, Scale S, typename T>
inline __attribute__((always_inline)) void sampleFrom(const Source& image, float x, float y,
                                                      T& out, int channels) {
  if (channels < 1) return;
  Cell cell{};
  if (prepare<WrapX, WrapY, S>(image, x, y, cell)) blend(cell, out, channels);
}

template <bool WrapX, bool WrapY, Scale S, typename T>
inline void sample(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out, int channels) {
  sampleFrom<WrapX, WrapY, S>(Source(image), point[0], point[1], out, channels);
}

// Samplers whose corners clampCorners() forms four at a time.
template <bool WrapX, bool WrapY, Scale S>
struct UsesClampCorners : std::false_type {};
#if defined(__SSE2__)
template <>
struct UsesClampCorners<false, false, Scale::kPixels> : std::true_type {};
template <>
struct UsesClampCorners<false, false, Scale::kBySize> : std::true_type {};
#endif

// One sampler as a type, so the row loop is instantiated once per sampler.
template <bool WrapX, bool WrapY, Scale S>
struct Sampler {
  static constexpr Scale kScale = S;
  static constexpr bool kClampCorners = UsesClampCorners<WrapX, WrapY, S>::value;
  static bool prepare(const Source& image, const cv::Vec<float, 2>& p, Cell& cell) {
    return twolens_detail::prepare<WrapX, WrapY, S>(image, p[0], p[1], cell);
  }
};

#if defined(__SSE2__)

// The corners of the clamp/clamp samplers four map entries at a time, for columns [c0, c1) of
// one row of a map the size of the output. The same single-precision operations as prepare(),
// in the same order, so every cell holds the same bits. Returns the number of cells written.
template <Scale S, bool Masked>
int clampCorners(const Source& image, const cv::Vec2f* map, const uchar* mask, int c0, int c1,
                 Cell* cells, int* columns) {
  typedef Sampler<false, false, S> Scalar;
  const int cols = image.cols, rows = image.rows;
  int count = 0;
  int c = c0;
  if (cols > 0 && rows > 0) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 scaleX = _mm_set1_ps(static_cast<float>(cols));
    const __m128 scaleY = _mm_set1_ps(static_cast<float>(rows));
    const __m128 maxX = _mm_set1_ps(static_cast<float>(cols - 1));
    const __m128 maxY = _mm_set1_ps(static_cast<float>(rows - 1));
    const __m128i lastX = _mm_set1_epi32(cols - 1), lastY = _mm_set1_epi32(rows - 1);
    const __m128i oneI = _mm_set1_epi32(1);
    alignas(16) int x0s[4], x1s[4], y0s[4], y1s[4];
    alignas(16) float wTL[4], wTR[4], wBL[4], wBR[4];
    for (; c + 4 <= c1; c += 4) {
      const float* p = reinterpret_cast<const float*>(map + c);
      const __m128 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
      __m128 x = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      __m128 y = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      int take;
      if (Masked) {
        take = _mm_movemask_ps(_mm_or_ps(_mm_cmpneq_ps(x, zero), _mm_cmpneq_ps(y, zero)));
        for (int i = 0; i < 4; ++i) {
          if (mask[c + i] == 0) take &= ~(1 << i);
        }
      } else {
        take = _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(x, zero), _mm_cmpgt_ps(y, zero)));
      }
      if (take == 0) continue;
      if (S == Scale::kBySize) {
        x = _mm_mul_ps(x, scaleX);
        y = _mm_mul_ps(y, scaleY);
      }
      // Not finite (NaN compares false): nothing sampled.
      take &= _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(x, absMask), inf),
                                         _mm_cmplt_ps(_mm_and_ps(y, absMask), inf)));
      if (take == 0) continue;
      // min(u, size - 1) keeps u when equal, as std::min does; then !(u >= 0) becomes 0.
      x = _mm_min_ps(maxX, x);
      y = _mm_min_ps(maxY, y);
      x = _mm_and_ps(_mm_cmpge_ps(x, zero), x);
      y = _mm_and_ps(_mm_cmpge_ps(y, zero), y);
      const __m128i kx0 = _mm_cvttps_epi32(x), ky0 = _mm_cvttps_epi32(y);
      __m128i kx1 = _mm_add_epi32(kx0, oneI), ky1 = _mm_add_epi32(ky0, oneI);
      kx1 = _mm_add_epi32(kx1, _mm_cmpgt_epi32(kx1, lastX));
      ky1 = _mm_add_epi32(ky1, _mm_cmpgt_epi32(ky1, lastY));
      const __m128 ax = _mm_add_ps(_mm_cvtepi32_ps(kx0), _mm_sub_ps(one, x));
      const __m128 ay = _mm_add_ps(_mm_cvtepi32_ps(ky0), _mm_sub_ps(one, y));
      const __m128 tl = _mm_mul_ps(ax, ay);
      _mm_store_ps(wTL, tl);
      _mm_store_ps(wTR, _mm_sub_ps(ay, tl));
      _mm_store_ps(wBL, _mm_sub_ps(ax, tl));
      _mm_store_ps(wBR, _mm_add_ps(_mm_sub_ps(_mm_sub_ps(one, ax), ay), tl));
      _mm_store_si128(reinterpret_cast<__m128i*>(x0s), kx0);
      _mm_store_si128(reinterpret_cast<__m128i*>(x1s), kx1);
      _mm_store_si128(reinterpret_cast<__m128i*>(y0s), ky0);
      _mm_store_si128(reinterpret_cast<__m128i*>(y1s), ky1);
      for (int i = 0; i < 4; ++i) {
        if (!(take & (1 << i))) continue;
        Cell& cell = cells[count];
        cell.x0 = x0s[i];
        cell.x1 = x1s[i];
        cell.y0 = y0s[i];
        cell.y1 = y1s[i];
        cell.wTL = wTL[i];
        cell.wTR = wTR[i];
        cell.wBL = wBL[i];
        cell.wBR = wBR[i];
        cell.row0 = image.data + static_cast<size_t>(y0s[i]) * image.step;
        cell.row1 = image.data + static_cast<size_t>(y1s[i]) * image.step;
        columns[count++] = c + i;
      }
    }
  }
  for (; c < c1; ++c) {
    if (Masked && mask[c] == 0) continue;
    const cv::Vec2f& p = map[c];
    const bool valid = Masked ? (p[0] != 0.0f || p[1] != 0.0f) : (p[0] > 0.0f && p[1] > 0.0f);
    if (valid && Scalar::prepare(image, p, cells[count])) columns[count++] = c;
  }
  return count;
}
#endif

template <typename T, bool Masked, typename Sampler>
void remapRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat& mask) {
  const bool sameSize = map.rows == dst.rows && map.cols == dst.cols;
  const float sy = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
  const float sx = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  const int channels = src.channels();
  const Source source(src), mapSource(map);
  // Tiles of a few rows by a few dozen columns keep the source rows that a warped map reads
  // in cache; every pixel is still written once, from its own map entry.
  constexpr int kTileRows = 16, kTileCols = 64;
  if (channels < 1) return;
  kerfa::ParallelRows(0, dst.rows, 1, [&](int begin, int end) {
    Cell cells[kTileCols] = {};
    int columns[kTileCols];
    for (int r0 = begin; r0 < end; r0 += kTileRows) {
      const int r1 = std::min(r0 + kTileRows, end);
      for (int c0 = 0; c0 < dst.cols; c0 += kTileCols) {
        const int c1 = std::min(c0 + kTileCols, dst.cols);
        for (int r = r0; r < r1; ++r) {
          const float ry = static_cast<float>(r) * sy;
          T* out = dst.ptr<T>(r);
          const uchar* m = Masked ? mask.ptr<uchar>(r) : nullptr;
          const cv::Vec2f* direct = sameSize ? map.ptr<cv::Vec2f>(r) : nullptr;
          // Corners first, then the reads: the loads of a segment overlap in flight.
          int count = 0;
#if defined(__SSE2__)
          if constexpr (Sampler::kClampCorners) {
            if (sameSize) {
              count = clampCorners<Sampler::kScale, Masked>(source, direct, m, c0, c1, cells,
                                                            columns);
              for (int i = 0; i < count; ++i) blend(cells[i], out[columns[i]], channels);
              continue;
            }
          }
#endif
          for (int c = c0; c < c1; ++c) {
            if (Masked && m[c] == 0) continue;
            cv::Vec2f p(0.0f, 0.0f);
            if (sameSize) {
              p = direct[c];
            } else {
              sampleFrom<true, false, Scale::kPixels>(mapSource, static_cast<float>(c) * sx, ry,
                                                      p, 2);
            }
            const bool valid =
                Masked ? (p[0] != 0.0f || p[1] != 0.0f) : (p[0] > 0.0f && p[1] > 0.0f);
            if (valid && Sampler::prepare(source, p, cells[count])) columns[count++] = c;
          }
          for (int i = 0; i < count; ++i) blend(cells[i], out[columns[i]], channels);
        }
      }
    }
  });
}

inline bool hasElements(const cv::Mat& m) { return m.data != nullptr && m.total() > 0 && m.dims > 0; }

// Shapes the samplers rely on; anything else is left untouched rather than read out of range.
template <typename T>
bool remapShapesFit(const cv::Mat& src, const cv::Mat& dst, const cv::Mat& map) {
  if (!hasElements(src) || !hasElements(dst)) return false;
  if (src.dims != 2 || dst.dims != 2) return false;
  if (src.elemSize() != sizeof(T) || dst.elemSize() != sizeof(T)) return false;
  if (src.channels() > T::channels) return false;
  return map.empty() || (map.type() == CV_32FC2 && map.dims == 2);
}

template <typename T, bool Masked>
void remap(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat& mask, int mode,
           int norm) {
  if (!remapShapesFit<T>(src, dst, map)) return;
  if (Masked && (mask.type() != CV_8UC1 || mask.rows < dst.rows || mask.cols < dst.cols)) return;
  switch (mode + 4 * norm) {
    case 0: remapRows<T, Masked, Sampler<false, false, Scale::kPixels>>(src, dst, map, mask); break;
    case 1: remapRows<T, Masked, Sampler<false, true, Scale::kPixels>>(src, dst, map, mask); break;
    case 2: remapRows<T, Masked, Sampler<true, false, Scale::kPixels>>(src, dst, map, mask); break;
    case 3: remapRows<T, Masked, Sampler<true, true, Scale::kPixels>>(src, dst, map, mask); break;
    case 4: remapRows<T, Masked, Sampler<false, false, Scale::kBySize>>(src, dst, map, mask); break;
    case 5:
      remapRows<T, Masked, Sampler<false, true, Scale::kBySizeMinusOne>>(src, dst, map, mask);
      break;
    case 6:
      remapRows<T, Masked, Sampler<true, false, Scale::kBySizeMinusOne>>(src, dst, map, mask);
      break;
    case 7:
      remapRows<T, Masked, Sampler<true, true, Scale::kBySizeMinusOne>>(src, dst, map, mask);
      break;
    default:
      break;  // no such sampler: nothing to write
  }
}


// Runs body<Sampler>() for sampler entry column + 4 * kind; false for an entry that does not exist.
template <typename Body>
bool withSampler(int entry, Body&& body) {
  switch (entry) {
    case 0: body(Sampler<false, false, Scale::kPixels>()); return true;
    case 1: body(Sampler<false, true, Scale::kPixels>()); return true;
    case 2: body(Sampler<true, false, Scale::kPixels>()); return true;
    case 3: body(Sampler<true, true, Scale::kPixels>()); return true;
    case 4: body(Sampler<false, false, Scale::kBySize>()); return true;
    case 5: body(Sampler<false, true, Scale::kBySizeMinusOne>()); return true;
    case 6: body(Sampler<true, false, Scale::kBySizeMinusOne>()); return true;
    case 7: body(Sampler<true, true, Scale::kBySizeMinusOne>()); return true;
    default: return false;
  }
}

// Every pixel of the rectangles is written: the image sample where the map entry is positive
// in both axes, else fill.
template <typename T, typename MapSampler, typename ImageSampler>
void remapSetAllRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const T& fill,
                     const std::vector<cv::Rect>& rects) {
  const bool sameSize = map.rows == dst.rows && map.cols == dst.cols;
  const float sy = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
  const float sx = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  const int channels = src.channels();
  const Source source(src), mapSource(map);
  for (const cv::Rect& rect : rects) {
    kerfa::ParallelRows(rect.y, rect.y + rect.height, 1, [&](int begin, int end) {
      for (int r = begin; r < end; ++r) {
        T* out = dst.ptr<T>(r);
        const cv::Vec2f* direct = sameSize ? map.ptr<cv::Vec2f>(r) : nullptr;
        for (int c = rect.x; c < rect.x + rect.width; ++c) {
          cv::Vec2f p(0.0f, 0.0f);
          if (sameSize) {
            p = direct[c];
          } else {
            Cell mc{};
            if (MapSampler::prepare(mapSource,
                                    cv::Vec2f(static_cast<float>(c) * sx,
                                              static_cast<float>(r) * sy),
                                    mc)) {
              blend(mc, p, 2);
            }
          }
          Cell cell{};
          if (p[0] > 0.0f && p[1] > 0.0f && ImageSampler::prepare(source, p, cell)) {
            blend(cell, out[c], channels);
          } else {
            out[c] = fill;
          }
        }
      }
    });
  }
}

template <typename T>
void remapSetAll(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const T& fill,
                 int mapEntry, int imageEntry, const std::vector<cv::Rect>& rects) {
  if (!remapShapesFit<T>(src, dst, map)) return;
  // Rectangles are clipped to the destination rather than trusted.
  std::vector<cv::Rect> inside;
  inside.reserve(rects.size());
  const cv::Rect whole(0, 0, dst.cols, dst.rows);
  for (const cv::Rect& r : rects) {
    const cv::Rect clipped = r & whole;
    if (clipped.area() > 0) inside.push_back(clipped);
  }
  withSampler(mapEntry, [&](auto mapSampler) {
    using MapSampler = decltype(mapSampler);
    withSampler(imageEntry, [&](auto imageSampler) {
      remapSetAllRows<T, MapSampler, decltype(imageSampler)>(src, dst, map, fill, inside);
    });
  });
}

}  // namespace twolens_detail

template <typename T>
void Transform::slerp00(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                        int channels) {
  twolens_detail::sample<false, false, twolens_detail::Scale::kPixels>(image, point, out,
                                                                       channels);
}
template <typename T>
void Transform::slerp01(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                        int channels) {
  twolens_detail::sample<false, true, twolens_detail::Scale::kPixels>(image, point, out,
                                                                      channels);
}
template <typename T>
void Transform::slerp10(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                        int channels) {
  twolens_detail::sample<true, false, twolens_detail::Scale::kPixels>(image, point, out,
                                                                      channels);
}
template <typename T>
void Transform::slerp11(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                        int channels) {
  twolens_detail::sample<true, true, twolens_detail::Scale::kPixels>(image, point, out,
                                                                     channels);
}
template <typename T>
void Transform::slerpNorm00(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                            int channels) {
  twolens_detail::sample<false, false, twolens_detail::Scale::kBySize>(image, point, out,
                                                                       channels);
}
template <typename T>
void Transform::slerpNorm01(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                            int channels) {
  twolens_detail::sample<false, true, twolens_detail::Scale::kBySizeMinusOne>(image, point, out,
                                                                              channels);
}
template <typename T>
void Transform::slerpNorm10(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                            int channels) {
  twolens_detail::sample<true, false, twolens_detail::Scale::kBySizeMinusOne>(image, point, out,
                                                                              channels);
}
template <typename T>
void Transform::slerpNorm11(const cv::Mat& image, const cv::Vec<float, 2>& point, T& out,
                            int channels) {
  twolens_detail::sample<true, true, twolens_detail::Scale::kBySizeMinusOne>(image, point, out,
                                                                             channels);
}

template <typename T>
void Transform::getImageT(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int mode,
                          int norm) {
  twolens_detail::remap<T, false>(src, dst, map, cv::Mat(), mode, norm);
}

template <typename T>
void Transform::getImageT(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                          const cv::Mat& mask, int mode, int norm) {
  twolens_detail::remap<T, true>(src, dst, map, mask, mode, norm);
}

template <typename T>
void Transform::getImageT_SetValAll(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, T fill,
                                    int mapColumn, int mapKind, int imageColumn, int imageKind) {
  twolens_detail::remapSetAll<T>(src, dst, map, fill, mapColumn + 4 * mapKind,
                                 imageColumn + 4 * imageKind,
                                 {cv::Rect(0, 0, dst.cols, dst.rows)});
}

template <typename T>
void Transform::getImageT_SetValAll(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                    const std::vector<cv::Rect>& regions, T fill, int mapColumn,
                                    int mapKind, int imageColumn, int imageKind) {
  twolens_detail::remapSetAll<T>(src, dst, map, fill, mapColumn + 4 * mapKind,
                                 imageColumn + 4 * imageKind, regions);
}

}  // namespace vlm
