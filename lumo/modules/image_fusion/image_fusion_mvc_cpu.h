// MVC: spreads half the colour difference along the seam over both panoramas as a weighted
// inverse-distance membrane, and takes the ratio maps from the corrected panoramas.
#pragma once

#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "image_fusion/image_fusion_base.h"

namespace lumo {

bool SortRule(const std::pair<float, int>& a, const std::pair<float, int>& b);

// Init comes before GetRatioMap. Calls write to the member buffers, so one object can serve only
// one call at a time.
class ImageFusionMVCCpu : public ImageFusionBase {
 public:
  ImageFusionMVCCpu() = default;
  ~ImageFusionMVCCpu() override = default;

  aError Init(int width, int height) override;
  aError GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray ratio_left,
                     cv::OutputArray ratio_right) override;

  void GetFusionImageByMVC(cv::Mat& left, cv::Mat& right);
  void ComputeDifference(const cv::Mat& left, const cv::Mat& right,
                         std::vector<cv::Point3f>& differences);
  void ComputeWeights(const cv::Mat& left, const cv::Mat& right, std::vector<float>& weights);
  void ControlPointToMembrane(std::vector<cv::Point>& points,
                              const std::vector<cv::Point3f>& differences,
                              const std::vector<float>& weights, cv::Mat& membrane);
  void CorrenctImageByMembrane(const cv::Mat& membrane, cv::Mat& left, cv::Mat& right);

  // Holds the offsets of the last corrected pair; it is empty before the first one, and the next
  // correction overwrites it.
  const cv::Mat& membrane() const { return membrane_; }

 private:
  int width_ = 200;
  int height_ = 100;
  // One point per widened column, all on the middle row; index j matches entry j of the
  // differences and weights.
  std::vector<cv::Point> control_points_;
  int control_point_count_ = 0;
  cv::Mat fwd_map_x_, fwd_map_y_;
  cv::Mat inv_map_x_, inv_map_y_;
  // Kept free of the membrane correction as the reference for the ratio maps.
  cv::Mat remapped_left_, remapped_right_;
  cv::Mat widened_left_, widened_right_;
  cv::Mat membrane_;
  cv::Mat fused_left_, fused_right_;
  // Indexed by row distance, then column distance, to a control point.
  cv::Mat inv_dist_table_;
};

}  // namespace lumo
