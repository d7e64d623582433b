// Synthetic image pairs with a known flow, for the flow tests and benchmarks.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace lumo {
namespace flow {
namespace synthetic {

// A float texture with detail at the given blur scales (so every pyramid level has gradients),
// spread over 20..235; the same seed gives the same picture.
inline cv::Mat MultiScaleTexture(cv::Size size, int seed,
                                 std::initializer_list<double> sigmas = {1.2, 3.0, 8.0}) {
  cv::RNG rng(seed);
  cv::Mat acc = cv::Mat::zeros(size, CV_32F);
  for (double sigma : sigmas) {
    cv::Mat n(size, CV_32F);
    rng.fill(n, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(n, n, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
    cv::normalize(n, n, 0, 1, cv::NORM_MINMAX);
    acc += n;
  }
  cv::normalize(acc, acc, 20, 235, cv::NORM_MINMAX);
  return acc;
}

using FlowFn = std::function<cv::Vec2f(float x, float y)>;

// 8-bit images whose exact forward flow is `fn`: I0(x, y) = I1(x + u, y + v), I1 the texture.
struct Pair {
  cv::Mat I0, I1, truth;
};

inline Pair WarpedPair(const cv::Mat& texture, const FlowFn& fn) {
  const cv::Size size = texture.size();
  Pair p;
  p.truth.create(size, CV_32FC2);
  cv::Mat mapx(size, CV_32F), mapy(size, CV_32F);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const cv::Vec2f f = fn(static_cast<float>(x), static_cast<float>(y));
      p.truth.at<cv::Vec2f>(y, x) = f;
      mapx.at<float>(y, x) = x + f[0];
      mapy.at<float>(y, x) = y + f[1];
    }
  }
  cv::Mat warped;
  cv::remap(texture, warped, mapx, mapy, cv::INTER_CUBIC, cv::BORDER_REFLECT);
  warped.convertTo(p.I0, CV_8U);
  texture.convertTo(p.I1, CV_8U);
  return p;
}

// Mean endpoint error of `flow` against `truth` over the pixels at least `margin` from the
// borders.
inline double EndpointError(const cv::Mat& flow, const cv::Mat& truth, int margin) {
  const cv::Rect r(margin, margin, flow.cols - 2 * margin, flow.rows - 2 * margin);
  cv::Mat d = flow(r) - truth(r);
  std::vector<cv::Mat> c;
  cv::split(d, c);
  cv::Mat mag;
  cv::magnitude(c[0], c[1], mag);
  return cv::mean(mag)[0];
}

// 8-bit blurred noise stretched over 0..255: every flow method has gradients to follow.
inline cv::Mat BlurredNoise(int rows, int cols, int seed, double sigma = 2.0) {
  cv::Mat noise(rows, cols, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat smooth;
  cv::GaussianBlur(noise, smooth, cv::Size(0, 0), sigma);
  cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
  return smooth;
}

// The image shifted right by dx pixels (content at x moves to x + dx).
inline cv::Mat ShiftRight(const cv::Mat& img, int dx) {
  cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
  cv::Mat out;
  cv::warpAffine(img, out, m, img.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  return out;
}

}  // namespace synthetic
}  // namespace flow
}  // namespace lumo
