// Motion areas of a three-exposure bracket: the changed areas between neighbouring exposures,
// found after matching the darker image's histogram to the brighter one, returned as connected
// components (one point list per label).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace lumo {

class Demotion {
 public:
  Demotion() = default;
  ~Demotion() = default;

  // `images`: three CV_8UC3 continuous images of one size. Point list 0 holds the background,
  // list 1 the motion pixels on the image border, each non-empty list from 2 on one component.
  void findMotionPoints(const std::vector<cv::Mat>& images,
                        std::vector<std::vector<cv::Point>>& points);

  void findMotionArea(const cv::Mat& darker, const cv::Mat& brighter, cv::Mat& mask,
                      cv::Mat& diff);
  void histSp_toBright(const cv::Mat& reference, cv::Mat& image);
  void mergeMask(const cv::Mat& first, const cv::Mat& second, cv::Mat& merged);
  // Connected components over left and upper neighbours; returns the largest label issued.
  int Two_PassNew(const cv::Mat& mask, cv::Mat& labels);
  void labelToPoints(const cv::Mat& labels, std::vector<std::vector<cv::Point>>& points,
                     int largest);
};

}  // namespace lumo
