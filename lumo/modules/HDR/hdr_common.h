// Stateless image operations shared by the multi-exposure fusion engines: the exposure weight,
// the re-normalisation of three weights against a target brightness, the three-image weighted
// fusion with up-sampled weights, a self-guided filter, the tails of an out-of-range float
// image, a two-knee brightness compression, a saturation gain, and the three tone mappers built
// on them.
//
// Fused values are lifted before weighting: an 8-bit v becomes v / F + G, a fused x comes back
// as (x - G) * F. Per-pixel operations read their matrices as continuous blocks.
#pragma once

#include <opencv2/core.hpp>

namespace lumo {
namespace hdr_common {

// weight = (max(b, g, r) - min(b, g, r)) + 255 * e^(-(mean - centre)^2 / (2 spread^2)), the
// Gaussian read from a 256-entry table at the integer channel mean. Reads the first three bytes
// of each pixel, stepping by the image's channel count. `weight` becomes CV_32FC1.
void computeWeightMap(const cv::Mat& src, cv::Mat& weight, float centre, float spread);

// Rescales w1..w3 in place so that the lifted weighted mean of the three images matches the
// lifted target at every pixel. The target's channel count is used for all four images; with
// `capAtBrightest` the target is first capped at the brightest image's mean.
template <typename T>
void computeAlpha3(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& img3,
                   const cv::Mat& target, float scale, float offset, bool capAtBrightest,
                   cv::Mat& w1, cv::Mat& w2, cv::Mat& w3);

// Fuses three CV_8UC3 images with three weight maps (of any size, interpolated bilinearly)
// into a CV_8UC3 output of the first image's size.
void weightedFusion3(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& img3,
                     const cv::Mat& w1, const cv::Mat& w2, const cv::Mat& w3, float scale,
                     float offset, cv::Mat& out);

// Self-guided filter of `img` scaled to 0..1; the output stays on the 0..1 scale (CV_32F).
void guidedFilter(cv::Mat img, int radius, double eps, cv::Mat& out);

// Tails of a CV_32F image: `low` is the value at the `lowRatio` quantile of the values below 0
// (0 when there is none), `up` the value at the `upRatio` quantile from the top of the values
// above 255 (255 when there is none). Samples at most about 240000 pixels. Any other depth is
// logged and gives 0 and 255.
void computeLowUpThreshold(const cv::Mat& img, float lowRatio, float upRatio, float& low,
                           float& up);

// Maps [lowThreshold, lowKnee] onto [0, lowKnee] and [highKnee, upThreshold] onto
// [highKnee, 255], linearly, in place; values between the knees stay.
void compressBrightness(cv::Mat& img, float lowKnee, float highKnee, float lowThreshold,
                        float upThreshold, int unused);

// Scales each CV_8UC3 pixel's distance from its grey level by `gain`, in place.
void enhanceSatulation(cv::Mat& img, float gain, int unused);

// Base/detail tone mapping of a CV_32F image (any channel count), in place.
void tonemapping_guided(cv::Mat& img, int unused);

// Clipped histogram equalisation of a CV_32FC1 image onto 0..255, in place. Only pixels where
// `mask` is non-zero (all when it is empty) build the histogram; every pixel is mapped.
void tonemapping_clahe(cv::Mat& img, const cv::Mat& mask);

// Two linear stretches of a CV_32FC1 image toward the tails of two CV_8UC1 references of its
// size, in place. Any other image type is logged and left unchanged.
void tonemapping_histref(cv::Mat& img, const cv::Mat& firstRef, const cv::Mat& secondRef,
                         const cv::Mat& mask);

}  // namespace hdr_common
}  // namespace lumo
