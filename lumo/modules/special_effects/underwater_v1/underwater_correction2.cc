#include "underwater_v1/underwater_correction2.h"

#include "logging/llog.h"
#include "metal/system_info.h"
#include "underwater_v1/underwater_correction_cpu.h"
#include "underwater_v1/underwater_correction_cpu_v2.h"
#include "underwater_v1/underwater_correction_metal.h"

namespace lumo {

namespace {
constexpr const char* kFile = "underwater_correction2";
}  // namespace

bool UnderwaterCorrection2::IsComputeTypeSupport(eComputeType type) {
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

aError UnderwaterCorrection2::Open(int width, int height, eComputeType type, AlgVer version) {
  return CatchAll([&]() -> aError {
    if (width < 32 || height < 32) {
      vlm::LLogMessage(kFile, "Open", __LINE__, vlm::LOG_LEVEL_E).stream()
          << "lumo: Open: width < 32 || height < 32";
      return aError(kErrInvalidParam, "width < 32 || height < 32", "lumo");
    }
    if (impl_) return aError();
    vlm::LLogMessage(kFile, "Open", __LINE__, vlm::LOG_LEVEL_I).stream()
        << "underwater correction compute type:" << type;
    std::shared_ptr<UnderwaterCorrectionBase> impl;
    if (type == CPU) {
      impl = version == kVersion1 ? std::shared_ptr<UnderwaterCorrectionBase>(std::make_shared<UnderwaterCorrectionCpu>())
                                  : std::make_shared<UnderwaterCorrectionCpuV2>();
    } else if (type == METAL && version == kVersion1) {
      impl = std::make_shared<UnderwaterCorrectionMetal>();
    } else {
      // No version-2 Metal corrector is built yet.
      return aError(kErrUnsupport, "", "lumo");
    }
    const aError err = impl->Init(width, height);
    if (err.code != 0) return err;  // a broken implementation is not kept
    impl_ = impl;
    compute_type_ = type;
    version_ = version;
    return err;
  });
}

void UnderwaterCorrection2::SetPixelFormat(ePixelFormat format) {
  if (impl_) impl_->set_pixel_format(format);
}

aError UnderwaterCorrection2::SetLutFilePath(std::string path) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  return CatchAll([&] { return impl_->SetLutFilePath(path); });
}

aError UnderwaterCorrection2::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  return CatchAll([&] { return impl_->ProcessVideoFrame(in, out); });
}

aError UnderwaterCorrection2::ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  if (compute_type_ != METAL) return aError(kErrUnsupport, "", "lumo");
  const std::shared_ptr<UnderwaterCorrectionBase> held = impl_;
  auto* metal = static_cast<UnderwaterCorrectionMetal*>(held.get());
  return CatchAll([&] { return metal->ProcessVideoFrame(in, out); });
}

}  // namespace lumo
