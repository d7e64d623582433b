// Conversions between the stitch path's two map forms: a pair of per-lens CV_32FC2 maps (u, v
// in the fisheye image) and one buffer of four floats a pixel (left u, v, right u, v), and
// between per-lens u and side-by-side u (lens 0 on the left half of a two-fisheye texture).
// Stateless; any thread.
#pragma once

#include <opencv2/core.hpp>

namespace zelrender {

// Fills `dst` (rows × cols × 4 floats) from two CV_32FC2 maps (checked). Maps of unequal size,
// or not continuous, write nothing (E); an empty left map writes nothing.
void MergeUVMap(const cv::Mat& leftUVMap, const cv::Mat& rightUVMap, float* dst);

// Per-lens u to side-by-side u: u / 2 for the left lens, u / 2 + 0.5 for the right; v kept.
// `map` is CV_32FC2 (checked) and may be a view.
cv::Mat ConvertTo2FisheyeMergedMap(const cv::Mat& map, bool isLeft);

}  // namespace zelrender
