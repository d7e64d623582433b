// Sampling helpers shared by the CPU template blenders (8/16-bit and raw), so both read the
// maps, lens images and lens index the same way.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "multilens_stitcher/Geometry/Transform.h"

namespace vlm {
namespace stitcher_ostra {
namespace blend {

// Bilinear samples of map-space data (x wraps, y clamped) and of masks and logos (clamped at
// every edge), with the weights and truncation of the geometry toolbox.
template <typename T>
inline void wrapSample(const cv::Mat& m, float x, float y, T& out) {
  detail::sample<true, false>(m, x, y, out, T::channels);
}
template <typename T>
inline void clampSample(const cv::Mat& m, float x, float y, T& out) {
  detail::sample<false, false>(m, x, y, out, T::channels);
}

// Bilinear sample of a lens image (clamped at every edge) kept in single precision: the blend
// averages several of these, and truncating each to the sample type first would darken every
// blended pixel by half a step on average.
template <typename Pix>
inline void lensSample(const cv::Mat& img, float x, float y, float* out) {
  int x0, x1, y0, y1;
  detail::clampAxis(x, img.cols, x0, x1);
  detail::clampAxis(y, img.rows, y0, y1);
  const float a = static_cast<float>(x0) + 1.0f - x;
  const float b = static_cast<float>(y0) + 1.0f - y;
  const float w00 = a * b, w01 = b - a * b, w10 = a - a * b, w11 = 1.0f - a - b + a * b;
  const Pix* r0 = img.ptr<Pix>(y0);
  const Pix* r1 = img.ptr<Pix>(y1);
  for (int k = 0; k < Pix::channels; ++k) {
    out[k] = w00 * static_cast<float>(r0[x0][k]) + w01 * static_cast<float>(r0[x1][k]) +
             w10 * static_cast<float>(r1[x0][k]) + w11 * static_cast<float>(r1[x1][k]);
  }
}

// The lens mask of the four index pixels around (x, y); x wraps, y is clamped.
inline uchar lensMask(const cv::Mat& index, float x, float y) {
  const int cols = index.cols, rows = index.rows;
  const float fc = static_cast<float>(cols);
  if (x >= fc) x -= fc;
  if (!(x >= 0 && x < fc)) x = 0;
  if (!(y >= 0)) y = 0;
  if (y > static_cast<float>(rows - 1)) y = static_cast<float>(rows - 1);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  int x1 = static_cast<int>(x + 1);
  if (x1 >= cols) x1 = 0;
  int y1 = static_cast<int>(y + 1);
  if (y1 >= rows) y1 = rows - 1;
  const uchar* r0 = index.ptr<uchar>(y0);
  const uchar* r1 = index.ptr<uchar>(y1);
  return static_cast<uchar>(r0[x0] | r0[x1] | r1[x0] | r1[x1]);
}

// The `count` equal row blocks of a stacked map (headers on the stack).
inline std::vector<cv::Mat> blocks(const cv::Mat& stack, int count) {
  std::vector<cv::Mat> out;
  if (count <= 0 || stack.empty()) return out;
  const int h = stack.rows / count;
  for (int i = 0; i < count; ++i) out.push_back(stack.rowRange(i * h, (i + 1) * h));
  return out;
}

// The caller's own matrix header where the argument holds one, so writes land in it.
inline cv::Mat sharedMat(const cv::_InputArray& a) {
  if (a.kind() == cv::_InputArray::MAT) return *static_cast<const cv::Mat*>(a.getObj());
  return a.getMat();
}

}  // namespace blend
}  // namespace stitcher_ostra
}  // namespace vlm
