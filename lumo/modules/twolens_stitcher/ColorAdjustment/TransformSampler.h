// Bilinear samplers and typed remaps of the two-lens vlm::Transform (declared in lens_map.h).
//
// Positions are (x, y) = (column, row) with pixel centres on whole numbers. The clamp and wrap
// rules are the multi-lens engine's; the corner weights are formed as ax = x0 + (1 - x) and
// summed TL, TR, BL, BR, so that results match the two-lens blender bit for bit. Integer
// elements take the sum truncated toward zero. A position that is not finite leaves the output
// element as it was.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <type_traits>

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

template <typename T>
inline __attribute__((always_inline)) void blend(const Cell& cell, T& out, int channels) {
  const T& tl = reinterpret_cast<const T*>(cell.row0)[cell.x0];
  const T& tr = reinterpret_cast<const T*>(cell.row0)[cell.x1];
  const T& bl = reinterpret_cast<const T*>(cell.row1)[cell.x0];
  const T& br = reinterpret_cast<const T*>(cell.row1)[cell.x1];
  typedef typename T::value_type V;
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

// One sampler as a type, so the row loop is instantiated once per sampler.
template <bool WrapX, bool WrapY, Scale S>
struct Sampler {
  static bool prepare(const Source& image, const cv::Vec<float, 2>& p, Cell& cell) {
    return twolens_detail::prepare<WrapX, WrapY, S>(image, p[0], p[1], cell);
  }
};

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

}  // namespace vlm
