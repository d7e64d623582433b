// lumo::flow::ODSFlow: dense flow from a first 8-bit grey image to a second one by a coarse-to-
// fine hexagon search over a 20-level gradient pyramid (scale 0.9 per level), one gradient-descent
// step per pixel and pass, a 5 x 5 median after each pass. Every Calc starts afresh; only the
// valid mask and the buffers carry over. One object serves one caller at a time.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"

namespace lumo {
namespace flow {

class ODSFlow {
 public:
  virtual ~ODSFlow() = default;

  // I0, I1: 8-bit single channel, each at least 8 x 8; I1 is resampled to I0's size. I0 and
  // flow must be plain cv::Mat arguments. On success flow becomes CV_32FC2 of I0's size, the
  // flow from I0 to I1, no vector pointing outside the image. Rejected input: code -10, empty
  // message, module "lumo", flow untouched.
  virtual lumo::aError Calc(cv::InputArray I0, cv::InputArray I1, cv::InputOutputArray flow) = 0;

  // Two 8-bit single-channel masks of one size, non-zero = valid; a pixel is matched only where
  // both are valid. Replaces the mask of every later Calc. Code -10 (mask kept) for masks that
  // are empty, of another type or of different sizes.
  virtual lumo::aError SetValidMask(cv::InputArray mask0, cv::InputArray mask1) = 0;

  // Code 0; every Calc already starts afresh.
  virtual lumo::aError Reset() = 0;

  static std::shared_ptr<ODSFlow> Create();
};

}  // namespace flow
}  // namespace lumo
