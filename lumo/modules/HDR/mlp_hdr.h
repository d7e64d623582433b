// Laplacian-pyramid HDR fusion of a three-exposure bracket: exposure weights at a quarter of
// the width (moving objects taken from one exposure), a grey HDR reference rebuilt from the
// blended gradients and tone-mapped, weights rescaled to it, then a full-size fusion.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"

namespace lumo {

class MLP_HDR {
 public:
  MLP_HDR() = default;
  ~MLP_HDR() = default;

  // Fuses the first three images (CV_8UC3, one size) into `out`. Fewer than three images:
  // -10.
  aError run(std::vector<cv::Mat>& images, cv::Mat& out);

  void ComputeIDList();
  void DownScale();
  void ComputeWeightMaps();
  void RefineWeightMapsByMotionPoints();
  void BuildScaledHDRImage();

  // dst(y, x) = src((y - rowShift) mod rows, (x - colShift) mod columns).
  void CircShift(const cv::Mat& src, const int& rowShift, const int& colShift, cv::Mat& dst);
  // Grey level, forward differences and their one-pixel circular shifts.
  void ImgGradFeature(const cv::Mat& image, std::vector<cv::Mat>& features);
  void GrayImageFufion(const std::vector<cv::Mat>& grays, const std::vector<cv::Mat>& weights,
                       cv::Mat& out);

  std::vector<cv::Mat>* images_ = nullptr;
  std::vector<cv::Mat> small_images_;
  std::vector<cv::Mat> weight_maps_;
  std::vector<cv::Mat> gray_images_;
  std::vector<std::vector<cv::Point>> motion_points_;
  cv::Mat hdr_gray_;
  std::vector<int> id_list_;
  bool remove_motion_ = true;
  float fusion_scale_ = 1.2f;
  float fusion_offset_ = 255.f - 255.f / 1.2f;
};

}  // namespace lumo
