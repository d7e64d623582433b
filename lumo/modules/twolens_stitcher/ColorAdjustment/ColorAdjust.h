// vlm::ColorAdjust: fixed light compensation tables of lens types 27 and 17. Each lens's factor
// is 1 within 72 degrees of its axis and grows quadratically beyond (1.08 at the boundary
// between the lenses, 3.88 at the other lens's axis). Single-threaded; geometry only.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "lens/lens_type.h"
#include "lens/offset.h"

namespace vlm {

class ColorAdjust {
 public:
  ColorAdjust();
  ~ColorAdjust();

  // Keeps lens type 0 when the text has no lens.
  void setOffset(std::string offset);
  void setSphereMap(const cv::Mat& sphereMap);
  void setEye2SphereAlpha(const std::vector<cv::Mat>& alphas);
  void setEye2SphereMap(const std::vector<cv::Mat>& maps);
  // distance = 2 acos(-x) / pi of each direction: 0 at lens 1's axis, 2 at lens 0's.
  void getSphereDistance(cv::Mat& distance, const cv::Mat& sphereMap);
  void lightCompensation();
  void init();
  // Table 0 above table 1 (2H x W, CV_32FC3), a new image; empty without tables.
  cv::Mat getCompensation();

 private:
  vlm::Offset offset_;
  Lens::LENSTYPE lensType_ = 0;
  cv::Mat sphereMap_;
  int width_ = 0;
  int height_ = 0;
  std::vector<cv::Mat> alphas_;
  std::vector<cv::Mat> maps_;
  cv::Mat distance_;
  std::vector<cv::Mat> tables_;
};

}  // namespace vlm
