#include "underwater/underwater_correction.h"

#include "logging/llog.h"
#include "metal/system_info.h"
#include "underwater/underwater_correction_cpu_v2.h"
#include "underwater/underwater_correction_metal_v2.h"

namespace lumo {

namespace {
constexpr const char* kFile = "underwater_correction";
}  // namespace

bool UnderwaterCorrection::IsComputeTypeSupport(eComputeType type) {
  switch (type) {
    case CPU:
      return true;
    case METAL:
      return metal_feature::MetalSupport();
    case VULKAN:
      return vulkan_feature::VulkanSupport();
    default:
      return false;
  }
}

aError UnderwaterCorrection::Open(int width, int height, eComputeType type) {
  return CatchAll([&]() -> aError {
    if (width < 32 || height < 32)
      return GuardFailed(kErrInvalidParam, "Open", "width < 32 || height < 32", kFile, __LINE__);
    if (impl_) return aError();
    vlm::LLogMessage(kFile, "Open", __LINE__, vlm::LOG_LEVEL_I).stream()
        << "underwater correction compute type:" << type;
    std::shared_ptr<UnderwaterCorrectionBase> impl;
    if (type == CPU) {
      impl = std::make_shared<UnderwaterCorrectionCpuV2>();
    } else if (type == METAL) {
      impl = std::make_shared<UnderwaterCorrectionMetalV2>();
    } else {
      return aError(kErrUnsupport, "", "lumo");
    }
    impl->SetFrameSize(width, height);
    impl_ = impl;
    compute_type_ = type;
    return impl_->Init();
  });
}

void UnderwaterCorrection::SetPixelFormat(ePixelFormat format) {
  if (impl_) impl_->SetPixelFormat(format);
}

aError UnderwaterCorrection::SetLutFilePath(std::string path) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  return CatchAll([&] { return impl_->SetLutFilePath(path); });
}

void UnderwaterCorrection::SetParams(underwater::UnderWaterCorrectionParams params) {
  if (impl_) impl_->SetParams(params);
}

void UnderwaterCorrection::GetVideoModeParams(float& gamma, cv::Vec3f& airlight) {
  if (!impl_) return;
  gamma = impl_->gamma();
  airlight = impl_->airlight();
}

void UnderwaterCorrection::SetVideoModeParams(float gamma, const cv::Vec3f& airlight) {
  if (impl_) impl_->SetVideoModeState(gamma, airlight);
}

void UnderwaterCorrection::ResetEOF() {
  if (impl_) impl_->ResetEOF();
}

aError UnderwaterCorrection::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  return CatchAll([&] { return impl_->ProcessVideoFrame(in, out); });
}

aError UnderwaterCorrection::ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  if (compute_type_ != METAL) return aError(kErrUnsupport, "", "lumo");
  std::shared_ptr<UnderwaterCorrectionBase> held = impl_;
  auto* metal = static_cast<UnderwaterCorrectionMetalV2*>(held.get());
  return CatchAll([&] { return metal->ProcessVideoFrame(in, out); });
}

}  // namespace lumo
