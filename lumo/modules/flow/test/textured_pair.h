// Synthetic images for the flow tests: smooth random texture and exact shifted crops of it.
#pragma once

#include <opencv2/core.hpp>

namespace lumo {
namespace flow {
namespace testing {

// 8-bit grey texture of blurred noise spread over the full range; the same seed gives the same
// picture.
cv::Mat MakeTexture(cv::Size size, unsigned seed, double blur_sigma = 2.0);

// Two crops of one texture such that pixel (x, y) of first shows what pixel (x + shift.x,
// y + shift.y) of second shows: the true flow from first to second is +shift everywhere.
void MakeShiftedPair(cv::Size size, cv::Point shift, unsigned seed, cv::Mat* first,
                     cv::Mat* second, double blur_sigma = 2.0);

// The same for a sub-pixel shift: second is a bicubic translation of the texture by shift.
void MakeSubpixelPair(cv::Size size, cv::Point2f shift, unsigned seed, cv::Mat* first,
                      cv::Mat* second, double blur_sigma = 2.0);

// Mean distance between flow and the constant flow `expected` over the pixels at least
// `margin` from every border.
double InteriorEndpointError(const cv::Mat& flow, cv::Point2f expected, int margin);

// Median of one flow component over the pixels at least `margin` from every border.
float InteriorMedian(const cv::Mat& flow, int channel, int margin);

}  // namespace testing
}  // namespace flow
}  // namespace lumo
