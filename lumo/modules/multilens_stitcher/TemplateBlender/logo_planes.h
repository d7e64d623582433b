// The colour and alpha of a single logo picture, shared by the pixel-format variants.
#pragma once

#include <opencv2/core.hpp>

namespace vlm {
namespace stitcher_ostra {
namespace detail {

// BGR colour and 8-bit alpha of a grey, BGR or BGRA picture (alpha 255 when the picture has
// none). False, with a level-I record from `source`, for any other channel count.
bool logoColourAndAlpha(const cv::_InputArray& picture, const char* source, cv::Mat& bgr,
                        cv::Mat& alpha);

}  // namespace detail
}  // namespace stitcher_ostra
}  // namespace vlm
