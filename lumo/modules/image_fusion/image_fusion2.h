// The facade through which a caller picks a colour-fusion algorithm by number and drives it.
// No exception leaves it: a throwing algorithm gives code -4.
#pragma once

#include <memory>
#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "image_fusion/image_fusion_base.h"

namespace lumo {

class ImageFusion2 {
 public:
  enum Algo : int { ALGO_MLP = 0, ALGO_MGP = 1, ALGO_MVC = 2 };

  ImageFusion2(eComputeType type, Algo algo);

  aError Init(int width, int height);
  aError GetRatioMapFast(cv::InputArray left, cv::InputArray right, cv::OutputArray ratio_left,
                         cv::OutputArray ratio_right, const cv::Mat& mask);

  // For tests: runs the facade over an algorithm of the caller's making.
  explicit ImageFusion2(std::shared_ptr<ImageFusionBase> algorithm)
      : algorithm_(std::move(algorithm)) {}

 private:
  std::shared_ptr<ImageFusionBase> algorithm_;
};

}  // namespace lumo
