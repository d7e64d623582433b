/*
 * Builds a repeatable test image by summing noise at three wavelengths, drawing random filled
 * shapes over it and blurring lightly. One generator feeds every step, so changing the order or
 * number of draws changes every texture made from a given seed.
 */
#include "surf_texture.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace surf_test {

cv::Mat MakeTexture(cv::Size size, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat acc(size, CV_32F, cv::Scalar(0));
  // Smooth noise at a few wavelengths gives a varied background.
  for (int cell : {64, 24, 8}) {
    // At least 2x2, since 8 / 64 would give an empty matrix.
    cv::Mat coarse(std::max(2, size.height / cell), std::max(2, size.width / cell), CV_32F);
    rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat up;
    cv::resize(coarse, up, size, 0, 0, cv::INTER_CUBIC);
    // Amplitudes are 16, 6 and 2, so the widest waves dominate.
    acc += up * (cell / 4.0);
  }
  cv::Mat img;
  acc.convertTo(img, CV_8U, 1.0, 128.0);
  // Discs and rectangles of many sizes are the blob-like structure the detector looks for.
  const int shapes = size.area() / 400;
  for (int i = 0; i < shapes; ++i) {
    const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
    // Uniform in the logarithm: radii 2 to 4 are as likely as 8 to 16.
    const int r = static_cast<int>(std::exp(rng.uniform(std::log(2.0), std::log(24.0))));
    const cv::Scalar colour(rng.uniform(0, 256));
    if (rng.uniform(0, 2) == 0) {
      cv::circle(img, c, r, colour, cv::FILLED, cv::LINE_AA);
    } else {
      cv::RotatedRect box(c, cv::Size2f(2.f * r, 1.f * r + 2.f), static_cast<float>(rng.uniform(0.0, 180.0)));
      cv::Point2f corners[4];
      box.points(corners);
      cv::Point poly[4];
      for (int k = 0; k < 4; ++k) poly[k] = cv::Point(cvRound(corners[k].x), cvRound(corners[k].y));
      cv::fillConvexPoly(img, poly, 4, colour, cv::LINE_AA);
    }
  }
  cv::GaussianBlur(img, img, cv::Size(0, 0), 1.0);
  return img;
}

}  // namespace surf_test
