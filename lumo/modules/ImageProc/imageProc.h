// The previewer's colour pass: slider adjustments and the histogram picture.
//
// Every operation clamps its slider values to -100..100, copies src into dst (allocating dst to
// src's size and type), returns 0 at once for neutral values, and otherwise runs the CPU back end
// for a cv::Mat and the OpenCL back end for a cv::UMat. A non-zero result is logged and returned;
// another container kind gives -1 (-5 for unsharpMask) and leaves dst alone.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace lumo {
namespace imageProc {

int brightnessConstrast(cv::InputArray src, cv::InputOutputArray dst, int brightness,
                        int contrast);
int colortTintAndTemperature(cv::InputArray src, cv::InputOutputArray dst, int tint,
                             int temperature);
int highlightAndShadow(cv::InputArray src, cv::InputOutputArray dst, int highlight, int shadow);
int saturation(cv::InputArray src, cv::InputOutputArray dst, int saturation);
int unsharpMask(cv::InputArray src, cv::InputOutputArray dst, int sharpness);
// 256 bins (channel 0, 1, 2 and lightness fractions) and the 128 x 256 picture of them.
int histogram(const cv::Mat& src, std::vector<cv::Vec4f>& bins, cv::Mat& histogramImage);

}  // namespace imageProc
}  // namespace lumo
