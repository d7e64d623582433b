// Laplacian-pyramid blend of a stack of images under their weight maps, added to the caller's
// output: one parallel task per image, the additions one at a time under the object's mutex.
#pragma once

#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

namespace lumo {

class MultiBlender2 {
 public:
  // images: one size, one channel count; weights: CV_32F of that size and channel count; out:
  // CV_32F of that size and channel count, prepared by the caller. out += the blend.
  void PyramidBlend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& weights,
                    cv::Mat& out);

 private:
  std::mutex mutex_;
};

}  // namespace lumo
