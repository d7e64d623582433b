// The entry point of the colour fusion between the two fisheye images of a two-lens camera:
// given both frames and their fisheye-to-sphere maps, one colour-ratio map per lens
// (CV_32FC3, B, G, R gains, the maps' size) that makes the seam between the lenses disappear.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "Utils/aerror.h"
#include "Utils/lumo_types.h"
#include "image_fusion/image_fusion2.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {

class FisheyeImageFusionBase;

class FisheyeImageFusion {
 public:
  FisheyeImageFusion();
  ~FisheyeImageFusion();

  static bool IsComputeTypeSupport(eComputeType type);

  // Only ALGO_MGP on the CPU; a second Open changes nothing.
  aError Open(ImageFusion2::Algo fusion_algo, eComputeType compute_type);
  // Take effect at the next GetColorRatioMap.
  void SetPixelFormat(ePixelFormat format);
  void SetColorRange(eColorRange range);
  void SetYuvEncode(eYuvEnc encode);
  aError SetFish2SphereMap(const cv::Mat& left_map, const cv::Mat& right_map);
  aError Init(int width, int height);

  aError GetColorRatioMap(const std::vector<cv::Mat>& left, const std::vector<cv::Mat>& right,
                          cv::Mat& left_ratio, cv::Mat& right_ratio);
  // One frame that holds both fisheye circles.
  aError GetColorRatioMap(const std::vector<cv::Mat>& src, cv::Mat& left_ratio,
                          cv::Mat& right_ratio);
  aError GetColorRatioMap(CVPixelBufferRef left, CVPixelBufferRef right, cv::Mat& left_ratio,
                          cv::Mat& right_ratio);
  aError GetColorRatioMap(CVPixelBufferRef src, cv::Mat& left_ratio, cv::Mat& right_ratio);

  // For tests: the back end behind the facade (empty until Open succeeds).
  const std::shared_ptr<FisheyeImageFusionBase>& impl() const { return impl_; }
  eComputeType compute_type() const { return compute_type_; }

 private:
  template <typename... Args>
  aError Forward(const char* function, Args&&... args);

  std::shared_ptr<FisheyeImageFusionBase> impl_;
  eComputeType compute_type_ = CPU;
};

}  // namespace lumo
