/*
 * Splits a Gaussian pyramid into float detail bands and merges weighted bands back into one image,
 * working from the coarsest level to the finest.
 */
#include "image_fusion/laplacian_pyramid.h"

#include <opencv2/imgproc.hpp>

namespace lumo {

std::vector<cv::Mat> LaplacianPyramid(const std::vector<cv::Mat>& levels) {
  std::vector<cv::Mat> laplacian(levels.size());
  if (levels.empty()) return laplacian;
  const size_t top = levels.size() - 1;
  for (size_t k = 0; k < top; ++k) {
    cv::Mat up;
    cv::resize(levels[k + 1], up, levels[k].size(), 0, 0, cv::INTER_LINEAR);
    // Both sides exactly as floats: the difference of their float forms.
    cv::subtract(levels[k], up, laplacian[k], cv::noArray(), CV_32F);
  }
  levels[top].convertTo(laplacian[top], CV_32F);
  return laplacian;
}

cv::Mat CollapseWeighted(std::vector<cv::Mat>& laplacian, const std::vector<cv::Mat>& weights) {
  // Surplus weight levels are ignored.
  CV_Assert(!laplacian.empty() && weights.size() >= laplacian.size());
  const size_t top = laplacian.size() - 1;
  cv::Mat acc;
  cv::multiply(laplacian[top], weights[top], acc);
  // Testing before the decrement lets the unsigned index reach 0 without wrapping; a single level
  // skips the loop.
  for (size_t k = top; k-- > 0;) {
    cv::Mat up;
    cv::resize(acc, up, laplacian[k].size(), 0, 0, cv::INTER_LINEAR);
    cv::multiply(laplacian[k], weights[k], laplacian[k]);
    cv::add(up, laplacian[k], up);
    // Shares the buffer without copying; the next pass resizes into a new Mat.
    acc = up;
  }
  return acc;
}

}  // namespace lumo
