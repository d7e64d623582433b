// How the colour equalisers drive a gradient fusion instance for one frame.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "multilens_stitcher/ColorAdjustment/GradientFusion.h"

namespace vlm {
namespace stitcher_ostra {
namespace detail {

// Working size of the fusion for maps of width x height.
inline cv::Size fusionSize(int width, int height) {
  return width < 200 ? cv::Size(width, height) : cv::Size(200, 100);
}

// Whether the weight maps of `fusion` are stale for this working size and these seams.
bool weightsStale(const CGradientFusion& fusion, cv::Size work, const std::vector<float>& seams);

// Sets the per-frame fields, rebuilds the weights when stale. False when the fusion refuses.
bool prepareFusion(CGradientFusion& fusion, cv::Size work, const std::vector<float>& seams,
                   int maxVal, const std::vector<cv::Mat>& images);

// A stacked colour alpha of unit gains (no correction) for n blocks of width x height.
void unitColorAlpha(cv::Mat& colorAlpha, int n, int width, int height, int channels);

}  // namespace detail
}  // namespace stitcher_ostra
}  // namespace vlm
