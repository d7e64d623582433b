/*
 * Puts a thin facade over the CPU back end of the two-fisheye colour fusion. Open creates the back
 * end and the other instance methods pass their arguments on to it, reporting kErrUninited while
 * it does not exist. The expected order is Open, then Init, then SetFish2SphereMap, then one
 * GetColorRatioMap per frame. The four GetColorRatioMap overloads share one path through Forward.
 */
#include "fisheye_image_fusion/fisheye_image_fusion.h"

#include "fisheye_image_fusion/fisheye_image_fusion_cpu.h"
#include "metal/system_info.h"

namespace lumo {

FisheyeImageFusion::FisheyeImageFusion() = default;
FisheyeImageFusion::~FisheyeImageFusion() = default;

bool FisheyeImageFusion::IsComputeTypeSupport(eComputeType type) {
  switch (type) {
    case CPU:
      return true;
    case CUDA:
      return cud_feature::CudaSupport();
    case VULKAN:
      return vulkan_feature::VulkanSupportGlShare() && vulkan_feature::VulkanSupportYCrCbSampler();
    default:
      return false;
  }
}

// The algorithm is checked before the existing back end, so a wrong algorithm fails even on a
// second call, while the compute type is then no longer looked at.
aError FisheyeImageFusion::Open(ImageFusion2::Algo fusion_algo, eComputeType compute_type) try {
  LUMO_GUARD(ImageFusion2::Algo::ALGO_MGP != fusion_algo, kErrInvalidParam);
  if (impl_) return aError();
  if (compute_type != CPU) return aError(kErrUnsupport, "", "lumo");
  impl_ = std::make_shared<FisheyeImageFusionCpu>(ImageFusion2::ALGO_MGP, CPU);
  compute_type_ = CPU;
  return aError();
} catch (...) {
  return CurrentExceptionToError();
}

// Having no return value, the three setters report a missing back end through GuardFailed and drop
// the value, so they must follow Open.
void FisheyeImageFusion::SetPixelFormat(ePixelFormat format) {
  if (!impl_) {
    GuardFailed(kErrUninited, __func__, "!impl_", __FILE__, __LINE__);
    return;
  }
  impl_->pixel_format_ = format;
}

void FisheyeImageFusion::SetColorRange(eColorRange range) {
  if (!impl_) {
    GuardFailed(kErrUninited, __func__, "!impl_", __FILE__, __LINE__);
    return;
  }
  impl_->color_range_ = range;
}

void FisheyeImageFusion::SetYuvEncode(eYuvEnc encode) {
  if (!impl_) {
    GuardFailed(kErrUninited, __func__, "!impl_", __FILE__, __LINE__);
    return;
  }
  impl_->yuv_encode_ = encode;
}

aError FisheyeImageFusion::SetFish2SphereMap(const cv::Mat& left_map, const cv::Mat& right_map) {
  LUMO_GUARD(!impl_, kErrUninited);
  return impl_->SetFish2SphereMap(left_map, right_map);
}

// Init zeroes the band maps, so SetFish2SphereMap has to be called again after it.
aError FisheyeImageFusion::Init(int width, int height) {
  LUMO_GUARD(!impl_, kErrUninited);
  return impl_->Init(width, height);
}

// The caller passes its own __func__, so a failure names the public method instead of Forward.
template <typename... Args>
aError FisheyeImageFusion::Forward(const char* function, Args&&... args) {
  if (!impl_) return GuardFailed(kErrUninited, function, "!impl_", __FILE__, __LINE__);
  // The back end outlives this call even if the facade lets go of it meanwhile.
  const std::shared_ptr<FisheyeImageFusionBase> impl = impl_;
  // GetColorRatioMap is not part of the base class, hence the downcast. It holds because Open is
  // the only place that fills impl_, with a FisheyeImageFusionCpu.
  return static_cast<FisheyeImageFusionCpu&>(*impl).GetColorRatioMap(std::forward<Args>(args)...);
}

aError FisheyeImageFusion::GetColorRatioMap(const std::vector<cv::Mat>& left,
                                            const std::vector<cv::Mat>& right, cv::Mat& left_ratio,
                                            cv::Mat& right_ratio) {
  return Forward(__func__, left, right, left_ratio, right_ratio);
}

aError FisheyeImageFusion::GetColorRatioMap(const std::vector<cv::Mat>& src, cv::Mat& left_ratio,
                                            cv::Mat& right_ratio) {
  return Forward(__func__, src, left_ratio, right_ratio);
}

aError FisheyeImageFusion::GetColorRatioMap(CVPixelBufferRef left, CVPixelBufferRef right,
                                            cv::Mat& left_ratio, cv::Mat& right_ratio) {
  return Forward(__func__, left, right, left_ratio, right_ratio);
}

aError FisheyeImageFusion::GetColorRatioMap(CVPixelBufferRef src, cv::Mat& left_ratio,
                                            cv::Mat& right_ratio) {
  return Forward(__func__, src, left_ratio, right_ratio);
}

}  // namespace lumo
