/*
 * Draws one blurred random texture in the constructor and cuts each pair of strips from it.
 * Cutting a frame leaves the texture unchanged, so image 0 is the same in each call and image 1
 * alone follows the shift.
 */
#include "dynamic_stitcher_scene.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vlm {
namespace stitcher_ostra {
namespace testing {

SeamScene::SeamScene(cv::Size strip, unsigned seed, int maxShift)
    : strip_(strip), margin_(maxShift + 4) {
  cv::RNG rng(seed);
  // With maxShift 32 the margin is 36, so the largest shift still leaves four columns, more than
  // the bicubic kernel reaches.
  cv::Mat noise(strip.height, strip.width + 2 * margin_, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
  cv::normalize(noise, texture_, 0, 255, cv::NORM_MINMAX, CV_8U);
}

void SeamScene::frame(float dx, cv::Mat* img0, cv::Mat* img1) const {
  const cv::Rect roi(margin_, 0, strip_.width, strip_.height);
  *img0 = texture_(roi).clone();
  if (dx == std::round(dx)) {
    *img1 = texture_(roi - cv::Point(static_cast<int>(dx), 0)).clone();
    return;
  }
  // moved(x, y) = texture(x - dx, y), bicubic for a sub-pixel shift.
  const cv::Mat translation = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
  cv::Mat moved;
  cv::warpAffine(texture_, moved, translation, texture_.size(), cv::INTER_CUBIC,
                 cv::BORDER_REFLECT_101);
  *img1 = moved(roi).clone();
}

void SeamScene::fillNoise(cv::Mat& img, cv::Range rows, unsigned seed) {
  cv::RNG rng(seed);
  // The band shares its pixels with img, so filling it writes into img itself.
  cv::Mat band = img.rowRange(rows);
  rng.fill(band, cv::RNG::UNIFORM, 0, 256);
}

}  // namespace testing
}  // namespace stitcher_ostra
}  // namespace vlm
