// OpenCL back end of the colour pass: kernels built from source through cv::ocl, 16 x 16
// groups, run synchronously. Results: 0 ok, -2 build failed, -3 argument failed, -4 launch
// failed, -5 the blur's source is not 8-bit BGR. Images that are not continuous run on a
// continuous copy.
#pragma once

#include <opencv2/core.hpp>

namespace lumo {
namespace openclImageProc {

int brightnessConstrast(cv::UMat& src, cv::UMat& dst, float brightness, float contrast);
int colortTintAndTemperature(const cv::UMat& src, cv::UMat& dst, float tintPercent,
                             float temperaturePercent);
int highlightAndShadow(const cv::UMat& src, cv::UMat& dst, float* toneTable);
int saturation(cv::UMat& src, cv::UMat& dst, float percent);
int unsharpMask(const cv::UMat& src, cv::UMat& dst, int kernelSize, float amount, float sigma,
                int threshold);
int openclGaussianBlur(const cv::UMat& src, cv::UMat& dst, cv::Size kernelSize, float sigmaX,
                       float sigmaY);
// Throws OpenCV's assertion error for sizes that are not positive and odd.
void createGaussianKernels(cv::Mat& kx, cv::Mat& ky, int type, cv::Size kernelSize,
                           float sigma1, float sigma2);

}  // namespace openclImageProc
}  // namespace lumo
