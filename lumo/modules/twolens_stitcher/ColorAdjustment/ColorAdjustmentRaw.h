// vlm::stitcher::ColorAdjustmentRaw: colour gains between the two lenses of a demosaiced raw
// (16-bit, three-channel) dual-fisheye frame. Each frame both lenses are remapped to the
// panorama, compared in the two overlap bands (pixels whose 3 x 3 neighbourhoods agree), and the
// darker lens is raised by the brightness ratio, spread over the panorama by wide alphas,
// refined per pixel towards the weighted mean of both lenses and smoothed.
//
//   vlm::stitcher::ColorAdjustmentRaw gain;
//   gain.setAlphaAndMaps(maps, alphas, spreadAlphas);   // per lens, panorama size
//   gain.setOverlapAngle(195.0f);
//   cv::Mat gains;                                        // (lenses x H) x W, CV_32FC3
//   gain.getColorAlpha(lensImages, gains, 0);
//
// One caller at a time; work inside a call runs on the kerfabase loops.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vlm {
namespace stitcher {

class ColorAdjustmentRaw {
 public:
  ColorAdjustmentRaw() = default;

  // maps: per-lens fisheye-to-panorama maps (CV_32FC2, normalised fisheye positions); alphas:
  // per-lens blend weights (CV_32F); spreadAlphas: the wide weights that spread the gain.
  void setAlphaAndMaps(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& alphas,
                       const std::vector<cv::Mat>& spreadAlphas);
  void setOverlapAngle(float degrees) { overlapAngle = degrees; }
  float getOverlapAngle() const { return overlapAngle; }

  // images: one CV_16UC3 fisheye image per lens. gains: (images x H) x W CV_32FC3, lens i in
  // rows [i H, (i + 1) H). A call whose inputs do not fit the set-up logs and leaves gains as
  // they were.
  void getColorAlpha(const std::vector<cv::Mat>& images, cv::Mat& gains, int);
  void getImages(const std::vector<cv::Mat>& images, std::vector<cv::Mat>& panoramas);
  static void getMaskFromMap(const cv::Mat& map, cv::Mat& mask, int);
  // 255 where the 3 x 3 neighbourhoods of a and b (CV_16UC1) correlate above 0.98.
  static void calcMaskNccUshort(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask);

  // The brightness ratio of lens 0 to lens 1 that the last getColorAlpha measured.
  float lastRatio() const { return lastRatio_; }

 private:
  bool inputsFit(const std::vector<cv::Mat>& images) const;

  float overlapAngle = 195.0f;
  std::vector<cv::Mat> blendAlphas;
  std::vector<cv::Mat> validMasks;
  std::vector<cv::Mat> eye2SphereMaps;
  std::vector<cv::Mat> spreadAlphas;
  float lastRatio_ = 1.0f;
};

}  // namespace stitcher
}  // namespace vlm
