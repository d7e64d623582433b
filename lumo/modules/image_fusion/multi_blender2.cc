#include "image_fusion/multi_blender2.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "image_fusion/laplacian_pyramid.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {

namespace {

// The blend of one image under its weight, CV_32F of the image size.
cv::Mat BlendOne(const cv::Mat& image_in, const cv::Mat& weight_in) {
  // Level 0 is the input itself; every later level is a fresh buffer, so the input is never
  // written and no level needs copying.
  std::vector<cv::Mat> image_pyr{image_in}, weight_pyr{weight_in};
  do {
    const cv::Mat& image = image_pyr.back();
    const cv::Mat& weight = weight_pyr.back();
    const cv::Size half(std::max(1, (image.cols + 1) / 2), std::max(1, (image.rows + 1) / 2));
    cv::Mat blurred_image, blurred_weight, next_image, next_weight;
    cv::GaussianBlur(image, blurred_image, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::GaussianBlur(weight, blurred_weight, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::resize(blurred_image, next_image, half, 0, 0, cv::INTER_LINEAR);
    cv::resize(blurred_weight, next_weight, half, 0, 0, cv::INTER_LINEAR);
    image_pyr.push_back(next_image);
    weight_pyr.push_back(next_weight);
  } while (image_pyr.back().rows > 1 || image_pyr.back().cols > 1);
  std::vector<cv::Mat> laplacian = LaplacianPyramid(image_pyr);
  return CollapseWeighted(laplacian, weight_pyr);
}

}  // namespace

void MultiBlender2::PyramidBlend(const std::vector<cv::Mat>& images,
                                 const std::vector<cv::Mat>& weights, cv::Mat& out) {
  const int n = static_cast<int>(images.size());
  if (n < 1) return;
  CV_Assert(weights.size() >= images.size());
  kerfa::ParallelForEach(0, n, 1, [&](int i) {
    const cv::Mat acc = BlendOne(images[static_cast<size_t>(i)], weights[static_cast<size_t>(i)]);
    std::lock_guard<std::mutex> lock(mutex_);
    // In place, so the caller's buffer (and every header on it) receives the sum.
    cv::add(out, acc, out);
  });
}

}  // namespace lumo
