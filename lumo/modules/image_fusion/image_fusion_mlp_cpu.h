// MLP: fuses the two seam-centred panoramas in the gradient domain (screened Poisson equation
// solved by cosine transforms) and takes one ratio map per lens from the fused panorama.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "image_fusion/image_fusion_base.h"

namespace lumo {

class ImageFusionMLPCpu : public ImageFusionBase {
 public:
  ImageFusionMLPCpu() = default;
  ~ImageFusionMLPCpu() override = default;

  aError Init(int width, int height) override;
  aError GetRatioMap(cv::InputArray left, cv::InputArray right, cv::OutputArray ratio_left,
                     cv::OutputArray ratio_right) override;

  // One right-hand side per channel: left above the middle, right below, cross-faded over four
  // rows in values and gradients.
  void ComputeLapcian(const cv::Mat& left, const cv::Mat& right, std::vector<cv::Mat>& rhs);
  // Solves λ·f − Δf = b per channel (Neumann borders) into an 8-bit image.
  void GetFuseImage(const std::vector<cv::Mat>& rhs, cv::Mat& fused);
  // The same solve, stopped before the 8-bit conversion (one float image per channel).
  void SolveChannels(const std::vector<cv::Mat>& rhs, std::vector<cv::Mat>& out);

 private:
  int width_ = 200;
  int height_ = 100;
  float lambda_ = 0.0001f;
  float eps_ = 1e-8f;
  cv::Mat fourier_mat_;
  cv::Mat fwd_map_x_, fwd_map_y_;
  cv::Mat inv_map_x_, inv_map_y_;
  cv::Mat remapped_left_, remapped_right_;
  cv::Mat widened_left_, widened_right_;
};

}  // namespace lumo
