// Fast guided filter: coefficients computed on images subsampled by an integer factor,
// applied to the full-resolution guide. 8-bit, 16-bit and float images, one or three channels
// (three channels are filtered channel by channel).
#pragma once

#include <opencv2/core.hpp>

#include "Utils/aerror.h"

namespace lumo {
namespace isp {

// radius in full-resolution pixels, eps on the 0 ... 1 intensity scale, subsampling >= 1,
// max_value the white level of 16-bit images. The output may be the source itself.
aError GuidedFilter(cv::InputArray guide, cv::InputArray src, cv::OutputArray dst, int radius,
                    double eps, int subsampling, int max_value);

namespace guided {

aError GuidedFilterMonoSelf(const cv::Mat& image, cv::Mat& output, int radius, double eps,
                            int subsampling, int max_value);
aError GuidedFilterMono(const cv::Mat& guide, const cv::Mat& src, cv::Mat& output, int radius,
                        double eps, int subsampling, int max_value);

// out = a * guide + b over `rows` continuous rows of `elems_per_row` elements; 8- and 16-bit
// results are rounded and saturated, float results are stored as computed.
template <typename T>
void GuideFinalOutput(T* out, const T* guide, const float* a, const T* b, int rows,
                      int elems_per_row);

}  // namespace guided
}  // namespace isp
}  // namespace lumo
