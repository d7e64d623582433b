// The BGR logo and its alpha from one logo picture, shared by the frame-format variants.
#pragma once

#include <opencv2/core.hpp>

namespace vlm {
namespace stitcher {

// False (and a level I record naming `file`) for a channel count other than 1, 3 or 4.
// `alpha` receives the fourth channel when there is one and `keepAlpha` is set, otherwise an
// opaque 8-bit image of the logo's size.
bool logoFromPicture(cv::InputArray picture, const char* file, bool keepAlpha, cv::Mat& bgr,
                     cv::Mat& alpha);

}  // namespace stitcher
}  // namespace vlm
