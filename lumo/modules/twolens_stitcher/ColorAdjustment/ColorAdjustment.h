// vlm::ColorAdjustment: per-lens colour gains of the two-lens engine. The panorama is turned by
// +90 degrees of pitch so that the two lenses lie above and below the overlap band; per rotated
// column the mean colours of both lenses in the overlap give a gain ramp for each lens, which is
// turned back by the -90 degree map into panorama coordinates (lens i in rows i*H ... of the
// gain image). A second method fits one exposure ratio per lens and keeps its tone table.
//
//   vlm::ColorAdjustment adjust;
//   adjust.setOffset(offset);
//   adjust.setSphereMap(sphere);                 // CV_32FC3, H x W
//   adjust.setEye2SphereAlpha(alphas);           // two CV_32FC1, H x W
//   adjust.setEye2SphereMap(maps);               // two CV_32FC2, H x W, normalised lens positions
//   adjust.setImage(lenses);                     // two CV_8UC3 or CV_16UC1 lens images
//   cv::Mat gains;
//   adjust.getBGRAlpha(gains);                   // CV_32FC3, 2H x W, shares the object's data
//
// Not safe for concurrent calls; work inside a call runs on the kerfabase loops. A call whose
// inputs do not fit the set-up writes one level E record and changes nothing.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "lens/offset.h"

namespace vlm {

class ColorAdjustment {
 public:
  ColorAdjustment();
  ~ColorAdjustment();

  void setOffset(vlm::Offset& offset);
  // 1 mean adjustment (the default), 2 gamma adjustment, anything else none.
  void setMethodType(int method);
  void setSphereMap(const cv::Mat& sphereMap);
  void getRotMap(cv::Mat& map, const cv::Mat& rotation);
  void setEye2SphereAlpha(std::vector<cv::Mat>& alphas);
  void setEye2SphereMap(std::vector<cv::Mat>& maps);
  void getMaskFromAlpha(const cv::Mat& alpha, cv::Mat& mask);

  // Means over rows first ... end - 1 (wrapping, first >= -rows) of the masked pixels whose
  // largest channel difference is below threshold; 8- and 16-bit images only.
  void meanImage(const cv::Mat& image0, const cv::Mat& image1, const cv::Mat& mask,
                 cv::Scalar& mean0, cv::Scalar& mean1, int first, int end, int threshold);
  // The same band and test, appending the accepted pixel pairs (CV_8UC3 images only).
  void meanImage(const cv::Mat& image0, const cv::Mat& image1, const cv::Mat& mask,
                 std::vector<cv::Vec3b>& pixels0, std::vector<cv::Vec3b>& pixels1, int first,
                 int end, int threshold);

  void meanAdjustment(const std::vector<cv::Mat>& images);
  void gammanAdjustment(const std::vector<cv::Mat>& images);
  void setImage(const std::vector<cv::Mat>& images);
  void getBGRAlpha(cv::Mat& out);
  void setBGRAlphaCompensate(bool on);

  // Tone tables of the last gamma adjustment (empty before one).
  void getToneTables(std::vector<cv::Vec3b>& lens0, std::vector<cv::Vec3b>& lens1) const;

 private:
  bool lensImagesFit(const std::vector<cv::Mat>& images, const char* function) const;
  void rotatedLensViews(const std::vector<cv::Mat>& images, cv::Mat views[2]) const;

  float blendRatio_ = 0.5f;
  int width_ = 1024;
  int height_ = 512;
  std::vector<float> centerX_, centerY_, radius_;
  std::vector<int> lensWidths_, lensHeights_;
  int method_ = 1;
  bool compensate_ = false;
  cv::Mat compensation_;
  std::vector<cv::Mat> compensationViews_;
  cv::Mat sphereMap_;
  cv::Mat forwardMap_, backwardMap_;
  std::vector<cv::Mat> eye2SphereMaps_;
  std::vector<cv::Mat> rotatedMaps_;
  std::vector<cv::Mat> rotatedAlphas_;
  std::vector<cv::Mat> lensMasks_;
  cv::Mat maskStack_;
  cv::Mat overlapMask_;
  cv::Mat gain_;
  std::vector<cv::Mat> gainViews_;
  std::vector<cv::Vec3b> toneTable0_, toneTable1_;
  cv::Mat views_[2];  // rotated lens views, kept from frame to frame
};

}  // namespace vlm
