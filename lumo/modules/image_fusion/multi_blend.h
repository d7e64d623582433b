// Multi-band blend of a stack of equally sized images, each under its own weight map, into one
// float image: by box-filter bands (method 1) or by Gaussian and Laplacian pyramids (method 2).
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace lumo {

class MultiBlend {
 public:
  MultiBlend() = default;
  ~MultiBlend();

  // 0 done; -1 for a method other than 1 or 2 (out untouched), or for images and weights that
  // do not match (out then holds what was added before). out becomes CV_32F with the images'
  // channel count.
  int blend(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& weights, cv::Mat& out);
  // Weights: one CV_32FC1 map per pixel. Images: 8U, 16U or 32F; other depths add nothing.
  int BlendByFilter(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& weights,
                    cv::Mat& out);
  // Weights: CV_32F with the images' channel count.
  int BlendByPyramid(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& weights,
                     cv::Mat& out);
  // Adds one image's weighted bands to out (image size, CV_32F).
  void MultiFrequencyAdd(const cv::Mat& image, const cv::Mat& weight, cv::Mat& out);

  // out += (fine − coarse) · weight, every channel of a pixel under its one weight.
  template <typename T>
  static void AddToFuse(const cv::Mat& fine, const cv::Mat& coarse, const cv::Mat& weight,
                        cv::Mat& out);
  // out += src · weight, in the same way.
  template <typename T>
  static void AddToFuse2(const cv::Mat& src, const cv::Mat& weight, cv::Mat& out);

  cv::Mat fine_band_;
  cv::Mat coarse_band_;
  cv::Mat band_weight_;
  int method_ = 1;
};

}  // namespace lumo
