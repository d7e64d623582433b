// Grey-world white balance of linear 16-bit BGR images: gains measured on a 4 × 4 grid of
// regions from 8 × 8 blocks without clipped values, the two most extreme regions per channel
// left out, then divided out.
//
// Gains are (red / green, 1, blue / green): element 0 divides red, element 2 blue.
#pragma once

#include <opencv2/core.hpp>

#include "Utils/aerror.h"

namespace lumo {
namespace isp {

// `in` is a CV_16UC3 cv::Mat; `limit` the largest legal sample (values above limit − 25 count
// as clipped).
aError BgrAutoWBAnalyze(cv::InputArray in, int limit, cv::Vec3f& gains);

// out = in / gains per channel, limited to 0 ... limit and truncated; `out` may be `in`.
aError BgrAutoWBApply(cv::InputArray in, cv::OutputArray out, int limit, const cv::Vec3f& gains);

}  // namespace isp
}  // namespace lumo
