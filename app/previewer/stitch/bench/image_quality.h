// Scores of a stitched panorama against its ground truth. MSE and PSNR: over every channel of
// the pixels within an optional mask. SSIM: on luma (BT.601 weights of the BGR samples, in
// 0-255), local statistics under an 11 x 11 Gaussian of sigma 1.5 and the usual constants (0.01
// and 0.03 of the range). The mean is taken over the pixels whose whole window lies inside the
// image (as the reference implementation's "valid" filtering), and within `mask` when one is
// given.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace image_quality {

// Mean squared error of `a` against `b` (same size and type) over all channels of the pixels
// within `mask` (all pixels when empty); NaN when the mask is empty of pixels.
inline double Mse(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat()) {
  CV_Assert(a.size() == b.size() && a.type() == b.type());
  cv::Mat da, db;
  a.convertTo(da, CV_64F);
  b.convertTo(db, CV_64F);
  cv::Mat d = da - db;
  d = d.mul(d);
  const double n = mask.empty() ? static_cast<double>(a.total()) : cv::countNonZero(mask);
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const cv::Scalar s = cv::sum(mask.empty() ? d : [&] {
    cv::Mat m = cv::Mat::zeros(d.size(), d.type());
    d.copyTo(m, mask);
    return m;
  }());
  return (s[0] + s[1] + s[2] + s[3]) / (a.channels() * n);
}

// PSNR of 8-bit samples for a mean squared error; 99 dB for none, NaN for NaN.
inline double PsnrOfMse(double mse) {
  if (std::isnan(mse)) return mse;
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

inline double Psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat()) {
  return PsnrOfMse(Mse(a, b, mask));
}

constexpr int kSsimWindow = 11;
constexpr double kSsimSigma = 1.5;

// Luma of a BGR 8-bit image (or of a one-channel image as it is), as 64-bit float.
inline cv::Mat SsimLuma(const cv::Mat& image) {
  // Converted first: a transform keeps the input's depth and would round luma to integers.
  cv::Mat wide, luma;
  image.convertTo(wide, CV_64F);
  if (image.channels() != 3) return wide;
  cv::transform(wide, luma, cv::Matx13d(0.114, 0.587, 0.299));
  return luma;
}

// Mean SSIM of `a` against `b` (same size, 8-bit BGR or grey); 1 for identical images.
// Returns NaN when no pixel qualifies.
inline double Ssim(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat()) {
  CV_Assert(a.size() == b.size() && a.type() == b.type());
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  const cv::Mat x = SsimLuma(a), y = SsimLuma(b);
  auto blur = [](const cv::Mat& m) {
    cv::Mat out;
    cv::GaussianBlur(m, out, cv::Size(kSsimWindow, kSsimWindow), kSsimSigma, kSsimSigma,
                     cv::BORDER_REFLECT);
    return out;
  };
  const cv::Mat mx = blur(x), my = blur(y);
  const cv::Mat mxx = mx.mul(mx), myy = my.mul(my), mxy = mx.mul(my);
  const cv::Mat sxx = blur(x.mul(x)) - mxx, syy = blur(y.mul(y)) - myy;
  const cv::Mat sxy = blur(x.mul(y)) - mxy;
  cv::Mat num = (2 * mxy + c1).mul(2 * sxy + c2);
  cv::Mat den = (mxx + myy + c1).mul(sxx + syy + c2);
  cv::Mat map;
  cv::divide(num, den, map);
  const int half = kSsimWindow / 2;
  if (a.rows <= 2 * half || a.cols <= 2 * half) return std::numeric_limits<double>::quiet_NaN();
  const cv::Rect valid(half, half, a.cols - 2 * half, a.rows - 2 * half);
  cv::Mat inside(a.size(), CV_8UC1, cv::Scalar(0));
  inside(valid).setTo(255);
  if (!mask.empty()) cv::bitwise_and(inside, mask, inside);
  if (cv::countNonZero(inside) == 0) return std::numeric_limits<double>::quiet_NaN();
  return cv::mean(map, inside)[0];
}

}  // namespace image_quality
