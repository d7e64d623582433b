// The state and preparation work of the two-fisheye colour fusion: the seam band of the
// panorama, the rotation maps that unroll the seam circle into it, the band maps that say where
// each band pixel lies in each lens image, and the test whether the seam colours moved.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "image_fusion/image_fusion2.h"

namespace lumo {

class FisheyeImageFusionBase {
 public:
  FisheyeImageFusionBase(ImageFusion2::Algo fusion_algo, eComputeType compute_type);
  virtual ~FisheyeImageFusionBase();
  FisheyeImageFusionBase(const FisheyeImageFusionBase&) = delete;
  FisheyeImageFusionBase& operator=(const FisheyeImageFusionBase&) = delete;

  // Prepares everything that depends only on the panorama size: a new fusion algorithm, the
  // band, the rotation maps, zero band maps and mask, the strips and fusion images.
  virtual aError Init(int width, int height);
  // Samples both fisheye-to-sphere maps (CV_32FC2, normalised lens coordinates) along the band;
  // marks in the mask, for good, the band pixels a lens does not see.
  virtual aError SetFish2SphereMap(const cv::Mat& left_map, const cv::Mat& right_map);
  // True when a block mean of a strip moved by more than 3 since the last update; then the
  // current means become the reference.
  bool CheckIfUpdateRatioMap();

  // The back end works on these directly.
  std::shared_ptr<ImageFusion2> fusion_;
  ImageFusion2::Algo fusion_algo_;
  eComputeType compute_type_;
  ePixelFormat pixel_format_ = static_cast<ePixelFormat>(-1);
  eColorRange color_range_ = VIDEO;
  eYuvEnc yuv_encode_ = BT601;
  cv::Rect band_rect_;
  cv::Mat rotation_map_x_;
  cv::Mat rotation_map_y_;
  cv::Mat left_band_map_;
  cv::Mat right_band_map_;
  cv::Mat band_mask_;
  cv::Mat left_strip_;
  cv::Mat right_strip_;
  cv::Mat left_fusion_image_;
  cv::Mat right_fusion_image_;
  cv::Mat left_ratio_map_;
  cv::Mat right_ratio_map_;
  std::vector<cv::Scalar> ref_left_means_;
  std::vector<cv::Scalar> ref_right_means_;
  std::vector<cv::Scalar> left_means_;
  std::vector<cv::Scalar> right_means_;
  int map_width_ = 0;
  int map_height_ = 0;
  int strip_width_ = 800;
  int strip_height_ = 16;
  int block_count_ = 3;
  bool initialized_ = false;
};

}  // namespace lumo
