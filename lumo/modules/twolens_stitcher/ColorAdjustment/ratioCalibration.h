// Relative exposure ratios of images from pixel pairs that show the same scene points, and the
// 8-bit tone table of a ratio: a line of slope x up to level 128 joined, with equal value and
// slope, by a power segment that ends at 255. Stateless; nothing is logged.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vlm {

class ratioCalibration {
 public:
  ratioCalibration() = delete;

  // Mismatch of two 256-bin histograms under ratios a (first) and b (second), after histogram
  // matching in both directions. 0 when both histograms are empty.
  static double computeRes_abc(const std::vector<unsigned>& hist1,
                               const std::vector<unsigned>& hist2, double a, double b);

  // One ratio per entry of list1, their product 1; pixel m of list1[i] pairs with pixel m of
  // list2[i] (only pairs present in both lists count). No pairs give ratios of 1.
  static void calibrateExposure_points(std::vector<std::vector<cv::Vec3b>>& list1,
                                       std::vector<std::vector<cv::Vec3b>>& list2,
                                       std::vector<double>& ratios);

  // Tone table of ratio x, entries clamped to 0 ... 255; the identity for a ratio that is not
  // finite and positive.
  static std::vector<cv::Vec3b> getMapping(double x);
};

}  // namespace vlm
