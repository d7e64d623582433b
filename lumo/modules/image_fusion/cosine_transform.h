// The orthonormal two-dimensional cosine transform (DCT-II forward, DCT-III inverse) of a
// single-channel float image of any size: cv::dct where it accepts the size, and for an odd side
// the same transform through cv::dft of the mirrored signal.
#pragma once

#include <opencv2/core.hpp>

namespace lumo {

// dst = DCT(src) (or its inverse); src CV_32FC1, dst gets src's size. dst may be src.
void CosineTransform2D(const cv::Mat& src, cv::Mat& dst, bool inverse);

}  // namespace lumo
