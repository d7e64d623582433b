// vlm::SeamFinder: a per-frame seam between the lenses of the two-lens template blender. In the
// panorama turned by 90 degrees of pitch every lens is warped, OpenCV's graph cut divides the
// overlap of each neighbouring pair, and the cut masks, turned back, rewrite the blender's
// alpha bands in place: 0 at the cut, +0.01 per L1 step into the lens's side, never above the
// alpha the lens had. Nothing carries over from one frame to the next.
//
//   vlm::SeamFinder seams;
//   seams.setSphereMap(sphereMap);          // CV_32FC3 panorama directions
//   seams.setEye2SphereAlpha(alphaBands);   // per-lens CV_32F views, written in place
//   seams.setEye2SphereMap(mapBands);       // per-lens CV_32FC2 fisheye positions
//   seams.setImage(lensImages);             // per frame, CV_8UC3, one per lens
//
// Called from one thread; the stages run on joined kerfabase bands (std::thread).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vlm {

class SeamFinder {
 public:
  SeamFinder();

  void setSphereMap(const cv::Mat& sphereMap);
  void setEye2SphereAlpha(std::vector<cv::Mat>& alphas);
  void setEye2SphereMap(const std::vector<cv::Mat>& maps);
  // One CV_8UC3 image per lens set up, an even lens count; anything else is refused (level E)
  // and the alphas stay as they were. False when refused or a stage failed.
  bool setImage(const std::vector<cv::Mat>& images);

  // Graph cut of the overlap of mask0 and mask1; the cut lands in both masks.
  static void seamCut(const cv::Mat& image0, const cv::Mat& image1, cv::Mat& mask0,
                      cv::Mat& mask1);
  // 255 where alpha (widened to double) is above 0.2, else 0.
  static void getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask, int threads);
  void getRotMap(cv::Mat& map, const cv::Mat& rotation, int threads);
  // Each pixel's lens alphas divided by their sum where it is positive.
  static void normalizeAlpha(std::vector<cv::Mat>& alphas, int threads);

  const cv::Mat& getRotationMap() const { return rotMap; }
  const cv::Mat& getRotationMapBack() const { return rotMapBack; }
  const std::vector<cv::Mat>& getRotMasks() const { return rotMasks; }
  const std::vector<cv::Mat>& getRotEye2SphereMaps() const { return rotEye2SphereMaps; }
  // seamCut runs per frame (a count for tests).
  int cutCount() const { return cutCount_; }

 private:
  cv::Mat rotMap;
  cv::Mat rotMapBack;
  cv::Mat sphereMap;
  cv::Mat morphKernel;
  std::vector<cv::Mat> baseAlphas;
  std::vector<cv::Mat> alphas;
  std::vector<cv::Mat> rotMasks;
  std::vector<cv::Mat> rotEye2SphereMaps;
  int cutCount_ = 0;
};

}  // namespace vlm
