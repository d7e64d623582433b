// Tone curves and histograms of the raw pipeline.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "isp/lut.h"

namespace lumo {
namespace isp {

// output[k] = curve[min(input[k], max index)] for every element of a 16-bit input; the output
// is created with the input's size and `output_type`, whose depth must be the curve's entry
// size, with the input's channel count. The output may be the input.
template <typename T>
aError UseCurve(cv::InputArray input, cv::OutputArray output, int output_type,
                const LUT<T>& curve);
extern template aError UseCurve<unsigned char>(cv::InputArray, cv::OutputArray, int,
                                               const LUT<unsigned char>&);
extern template aError UseCurve<unsigned short>(cv::InputArray, cv::OutputArray, int,
                                                const LUT<unsigned short>&);

// The sRGB gamma curve from 0 ... max_value to 0 ... 255, optionally with an S-shaped
// contrast on top. A max_value below 1 gives the 256-entry identity table.
void MakeGammaCurveSRGB(int max_value, LUT<unsigned char>& curve, bool contrast);

// The inverse sRGB curve from 0 ... max_value to linear 0 ... 65535 (max_value ≥ 1).
void MakeInvGammaCurveSRGB(int max_value, LUT<unsigned short>& curve);

// Histogram of every step-th pixel of every step-th row: 256 bins for 8-bit images, a
// bin count derived from max_value for 16-bit ones; one- or three-channel images.
aError MakeHistogram(cv::InputArray input, uint16_t max_value, LUT<unsigned int>& histogram,
                     int step);

// The highest level at or above which at least `fraction` of the samples lie (walking the
// bins down from the top, stopping at bin 0); `reached` receives the fraction actually
// covered.
int UpperBound(const LUT<unsigned int>& histogram, float fraction, float* reached = nullptr);

}  // namespace isp
}  // namespace lumo
