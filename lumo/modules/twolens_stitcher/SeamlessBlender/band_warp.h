// The flow-warped band of the seamless blender (getLeftLineSphereMap's rows), internal to the
// blender's sources and tests: the bilinear sampler of the belt's float maps, the scalar rows
// and rows of eight pixels with AVX2 that do the same float operations, so the same results.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>

namespace vlm {
namespace stitcher {
namespace band_warp {

// Bilinear sample of a float image at p, clamped into the image with the right and lower
// neighbours clamped to the last column and row.
struct Corners {
  int x0, x1, y0, y1;
  float fx, fy;
};

inline Corners clampedCorners(float x, float y, int cols, int rows) {
  x = std::min(std::max(x, 0.0f), static_cast<float>(cols - 1));
  y = std::min(std::max(y, 0.0f), static_cast<float>(rows - 1));
  Corners c;
  c.x0 = static_cast<int>(x);
  c.y0 = static_cast<int>(y);
  c.x1 = std::min(c.x0 + 1, cols - 1);
  c.y1 = std::min(c.y0 + 1, rows - 1);
  c.fx = x - static_cast<float>(c.x0);
  c.fy = y - static_cast<float>(c.y0);
  return c;
}

inline cv::Vec2f sample2(const cv::Mat& img, const Corners& c) {
  const float* r0 = img.ptr<float>(c.y0);
  const float* r1 = img.ptr<float>(c.y1);
  const float w00 = (1 - c.fx) * (1 - c.fy), w01 = c.fx * (1 - c.fy);
  const float w10 = (1 - c.fx) * c.fy, w11 = c.fx * c.fy;
  const int a = 2 * c.x0, b = 2 * c.x1;
  return cv::Vec2f(w00 * r0[a] + w01 * r0[b] + w10 * r1[a] + w11 * r1[b],
                   w00 * r0[a + 1] + w01 * r0[b + 1] + w10 * r1[a + 1] + w11 * r1[b + 1]);
}

// One call of the band warp, its inputs checked by the caller: F the fisheye-to-line map, flow
// the belt flow (may be empty), alpha the seamless weight, L the panorama-to-belt map.
struct BandWarp {
  const cv::Mat& F;
  const cv::Mat& flow;
  const cv::Mat& alpha;
  const cv::Mat& L;
  cv::Mat& out;
  bool haveFlow;
  float maxX, maxY;  // the clamp of the flow-moved position
};

// Output rows [begin, end); vector rows where the CPU has AVX2 and `vector` is set.
void bandWarpRows(const BandWarp& w, int begin, int end, bool vector);

}  // namespace band_warp
}  // namespace stitcher
}  // namespace vlm
