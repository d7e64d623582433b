// CPU back end of the colour pass: single-threaded loops over cv::Mat. dst must already have
// src's size and type. Types other than CV_8UC3 (and CV_16UC3 for brightness and contrast) are
// left as they are and give 0.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace lumo {
namespace cpuImageProc {

int brightnessConstrast(const cv::Mat& src, cv::Mat& dst, float brightness, float contrast);
int colortTintAndTemperature(const cv::Mat& src, cv::Mat& dst, float tintPercent,
                             float temperaturePercent);
int highlightAndShadow(const cv::Mat& src, cv::Mat& dst, float* toneTable);
// Fills 256 floats: out(i) = T4(T3(T2(T1(i)))) of the four partial curves.
int controlBrightnessMap(float c0, float c1, float c2, float c3, float* toneTable);
int commputeGrayMap(float* curve, float pivot, float curvature);
int mixMap(float* m1, float* m2, float* m3, float* m4, float* out);
int saturation(const cv::Mat& src, cv::Mat& dst, float percent);
int unsharpMask(cv::Mat& src, cv::Mat& dst, int kernelSize, float amount, float sigma,
                int threshold);
// Empty images give zero bins; images other than 8-bit BGR are converted to it first.
int histogram(const cv::Mat& src, std::vector<cv::Vec4f>& bins, cv::Mat& histogramImage);

}  // namespace cpuImageProc
}  // namespace lumo
