/*
 * Gives callers one front for four underwater correctors, on the CPU or Metal and in two versions.
 * Open builds and initialises the one asked for and keeps it in impl_; the later calls are passed
 * on to it. cv::Mat frames and table paths go through the common base class, while pixel buffers
 * need the concrete Metal class, which is picked from the version stored by Open. Open therefore
 * has to succeed before the other calls can reach a corrector.
 */
#include "underwater_v1/underwater_correction2.h"

#include "underwater/underwater_front.h"
#include "underwater_v1/underwater_correction_cpu.h"
#include "underwater_v1/underwater_correction_cpu_v2.h"
#include "underwater_v1/underwater_correction_metal.h"
#include "underwater_v1/underwater_correction_metal_v2.h"

namespace lumo {

namespace {
constexpr const char* kFile = "underwater_correction2";
}  // namespace

bool UnderwaterCorrection2::IsComputeTypeSupport(eComputeType type) {
  return underwater::IsComputeTypeSupport(type);
}

aError UnderwaterCorrection2::Open(int width, int height, eComputeType type, AlgVer version) {
  return CatchAll([&]() -> aError {
    aError result;
    if (!underwater::OpenPrologue(kFile, width, height, type, impl_, &result)) return result;
    std::shared_ptr<UnderwaterCorrectionBase> impl;
    if (type == CPU) {
      // The explicit base pointer gives both arms of the conditional a common type. Any version
      // other than kVersion1 selects version 2.
      impl = version == kVersion1 ? std::shared_ptr<UnderwaterCorrectionBase>(std::make_shared<UnderwaterCorrectionCpu>())
                                  : std::make_shared<UnderwaterCorrectionCpuV2>();
    } else if (type == METAL) {
      impl = version == kVersion1 ? std::shared_ptr<UnderwaterCorrectionBase>(std::make_shared<UnderwaterCorrectionMetal>())
                                  : std::make_shared<UnderwaterCorrectionMetalV2>();
    } else {
      return aError(kErrUnsupport, "", "lumo");
    }
    const aError err = impl->Init(width, height);
    if (err.code != 0) return err;  // a broken implementation is not kept
    // Set together and only after Init has succeeded, because the pixel-buffer call relies on
    // compute_type_ and version_ describing the object in impl_.
    impl_ = impl;
    compute_type_ = type;
    version_ = version;
    return err;
  });
}

void UnderwaterCorrection2::SetPixelFormat(ePixelFormat format) {
  // Without a corrector the format is dropped, not remembered. Each successful Open installs a new
  // object, so the format has to be set again after it.
  if (impl_) impl_->set_pixel_format(format);
}

aError UnderwaterCorrection2::SetLutFilePath(std::string path) {
  return underwater::Forward(impl_, [&](UnderwaterCorrectionBase& impl) { return impl.SetLutFilePath(path); });
}

aError UnderwaterCorrection2::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return underwater::Forward(impl_, [&](UnderwaterCorrectionBase& impl) { return impl.ProcessVideoFrame(in, out); });
}

aError UnderwaterCorrection2::ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  // The template argument must name the class that Open created for this version.
  if (version_ == kVersion1)
    return underwater::ForwardToMetal<UnderwaterCorrectionMetal>(
        impl_, compute_type_, [&](UnderwaterCorrectionMetal& metal) { return metal.ProcessVideoFrame(in, out); });
  return underwater::ForwardToMetal<UnderwaterCorrectionMetalV2>(
      impl_, compute_type_, [&](UnderwaterCorrectionMetalV2& metal) { return metal.ProcessVideoFrame(in, out); });
}

}  // namespace lumo
