// The four CPU stages of the version-2 underwater correction (channel compensation,
// brightening, quarter-size haze removal, LUT blend) as free functions over explicit state, so
// that every corrector class running them, whatever base it has, shares one body.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "isp/lut3d.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {
namespace underwater {

struct UnderWaterCorrectionParams {
  float strength = 1.0f;
  float balance = 0.5f;
};

struct CorrectionCoefficients {
  float guided_eps = 0.01f;
  float airlight_ratio = 0.001f;
  float min_transmission = 0.3f;
  float haze_omega = 0.45f;
  float red_from_green = 2.0f;
  float red_from_blue = -1.0f;
  float green_from_blue = 0.3f;
  float blue_from_green = 0.6f;
  double brightness_max = 0.55;
  double brightness_gain = 1.5;
};

// The blue-green and red weights of the compensation; s and t are channel indices.
struct CompensationWeights {
  int s = 0, t = 0;
  float k_st = 0, k_rg = 0, k_rb = 0;
};

// The coefficients for a strength and balance, starting from `base`.
CorrectionCoefficients CoefficientsFor(const CorrectionCoefficients& base,
                                       const UnderWaterCorrectionParams& p);

// Sampled (every 4th pixel of every 4th row) means of channels 0, 1 and 2.
void SampledMeans(const cv::Mat& img, float means[3]);
CompensationWeights Weights(const CorrectionCoefficients& c, float mb, float mg, float mr,
                            int blue);
// B, G, R in, B, G, R out; false (and `out` a copy of `in`) when the means skip compensation.
bool ChannelCompensate(const CorrectionCoefficients& c, const cv::Mat& in, cv::Mat& out);

// The four-channel passes take blocks of 32 pixels, then the P mod 32 remaining pixels one at a
// time; each pixel once, the block loop done before the remainder loop starts.
constexpr int kBlock = 32;
template <typename BlockBody, typename PixelBody>
void BlocksThenRest(int pixels, BlockBody block, PixelBody pixel) {
  const int blocks = pixels / kBlock;
  kerfa::ParallelRows(0, blocks, 1, [&](int b, int e) {
    for (int i = b; i < e; ++i) block(i * kBlock);
  });
  kerfa::ParallelRows(blocks * kBlock, pixels, 1, [&](int b, int e) {
    for (int p = b; p < e; ++p) pixel(p);
  });
}

// The sampled means of blue (channel bi), green (1) and red (bi ^ 2); false when they skip the
// compensation (green or blue below 0.1, red above 254).
bool CompensationMeans(const cv::Mat& img, int bi, float* mean_b, float* mean_g, float* mean_r);
// CompensationMeans, then ChannelCompensateBgra; false (and `dst` a copy of `src`) when skipped.
bool CompensateBrightenBgra(const CorrectionCoefficients& c, float strength, float smoothing,
                            const cv::Mat& src, cv::Mat& dst, int bi, float* gamma);
// The fused compensation and brightening of a continuous CV_8UC4 image (blue at channel bi,
// green at 1, red at bi ^ 2, alpha copied) from the given channel means; *gamma carries the
// brightening between frames. `dst` becomes a CV_8UC4 image of `src`'s size.
void ChannelCompensateBgra(const CorrectionCoefficients& c, float strength, float smoothing,
                           const cv::Mat& src, cv::Mat& dst, float mean_b, float mean_g,
                           float mean_r, int bi, float* gamma);

// Updates *gamma from the grey mean m (0..1) and returns the brightening exponent.
float BrightenExponent(const CorrectionCoefficients& c, float strength, float smoothing,
                       double m, float* gamma);
void BrightenTable(float e, float table[256]);
void AutoBrighten(const CorrectionCoefficients& c, float strength, float smoothing, cv::Mat& img,
                  float* gamma);

int MorphologyWindow(const cv::Mat& img);
cv::Mat DarkChannel(const cv::Mat& img);
// False when no pixel qualifies.
bool FindAirlight(const CorrectionCoefficients& c, const cv::Mat& img, const cv::Mat& grey,
                  const cv::Mat& dark, cv::Vec3f* A);
// The light used without a candidate: `airlight`, or white before any frame set it.
cv::Vec3f NoCandidateAirlight(const cv::Vec3f& airlight);
void SmoothAirlight(bool found, const cv::Vec3f& A, float smoothing, cv::Vec3f* airlight);
// 1 − ω · min over the channels with a nonzero light; `reciprocal` multiplies by 1 / A.
float Transmission(const uint8_t* px, const cv::Vec3f& A, const float inv[3], float omega,
                   bool reciprocal);
cv::Mat TransmissionMap(const cv::Mat& img, const cv::Vec3f& A, float omega);
void RemoveWater(cv::Mat& img, const cv::Mat& t, const cv::Vec3f& A, float min_transmission);
// The haze estimate at `small` size, then the removal at full size; *airlight is smoothed.
void HazeRemove(const CorrectionCoefficients& c, cv::Size small, float smoothing, cv::Mat& img,
                cv::Vec3f* airlight);

// The four-channel transmission map: reciprocals of A in the blocks of 32 pixels, division in
// the rest; then the dilation of TransmissionMap.
cv::Mat TransmissionMapBlocks(const cv::Mat& img, const cv::Vec3f& A, float omega);
// The haze estimate of a continuous BGRA frame without the removal: at `small` size, the dark
// channel, the smoothed *airlight and the guided-filtered transmission map into `t`. A failed
// grey conversion is answered with `t` and *airlight unchanged.
aError HazeTransmissionBgra(const CorrectionCoefficients& c, cv::Size small, float smoothing,
                            const cv::Mat& in, cv::Mat& t, cv::Vec3f* airlight);

// The identity table with the range and step of `lut`, for blending toward it.
LUT3d<unsigned char> IdentityLut(int range, int step);

}  // namespace underwater
}  // namespace lumo
