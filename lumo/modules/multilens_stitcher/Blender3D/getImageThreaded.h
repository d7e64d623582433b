// The threaded map remap of the CPU stereo blender: every element of dst is sampled from src at
// the coordinate a two-float map gives for it, through one of Transform's eight bilinear
// samplers (border index 0..3 = 2 x horizontal rule + vertical rule, 0 clamp and 1 wrap; the
// normalised flag picks the slerpNorm family). A map of another size than dst is interpolated
// at (c * map.cols / dst.cols, r * map.rows / dst.rows), wrapping in x and clamped in y. A map
// coordinate of exactly (0, 0) means "no source": that element keeps its value.
//
// dst's rows are shared out in short runs among `threads` std::threads, joined before return.
// Instances: cv::Vec2f, cv::Vec3b and Vec1b (one byte). A src or dst of another type than the
// instance's, a map that is not two floats, or an empty map or src writes nothing.
#pragma once

#include <opencv2/core.hpp>

namespace vlm {
namespace stitcher_ostra {

typedef cv::Vec<uchar, 1> Vec1b;

template <typename T>
void getImageThreaded(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int borderIndex,
                      int normalised, int threads);

namespace detail {

// The map coordinate of dst element (row, col) for a map of another size than dst: the
// bilinear interpolation at (col * scaleX, row * scaleY), x wrapped, y clamped.
cv::Vec2f interpolateMap(const cv::Mat& map, int row, int col, float scaleX, float scaleY);

}  // namespace detail

}  // namespace stitcher_ostra
}  // namespace vlm
