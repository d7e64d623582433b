/*
 * Puts one interface in front of a CPU and a Metal back end for underwater colour correction. Open
 * picks the back end and keeps it in impl_, and the other instance methods pass their calls on to
 * it. Open must therefore come first: before it, setters are ignored and processing calls return
 * an error. Pixel buffers go through a separate path that needs the Metal back end.
 */
#include "underwater/underwater_correction.h"

#include "underwater/underwater_correction_cpu_v2.h"
#include "underwater/underwater_correction_metal_v2.h"
#include "underwater/underwater_front.h"

namespace lumo {

namespace {
constexpr const char* kFile = "underwater_correction";
}  // namespace

bool UnderwaterCorrection::IsComputeTypeSupport(eComputeType type) {
  return underwater::IsComputeTypeSupport(type);
}

aError UnderwaterCorrection::Open(int width, int height, eComputeType type) {
  return CatchAll([&]() -> aError {
    aError result;
    // A false return ends Open with the prologue's result, which may be success: a repeated Open
    // returns 0 and keeps the existing back end.
    if (!underwater::OpenPrologue(kFile, width, height, type, impl_, &result)) return result;
    std::shared_ptr<UnderwaterCorrectionBase> impl;
    if (type == CPU) {
      impl = std::make_shared<UnderwaterCorrectionCpuV2>();
    } else if (type == METAL) {
      impl = std::make_shared<UnderwaterCorrectionMetalV2>();
    } else {
      // Returns before impl_ is assigned, so later calls still find no back end.
      return aError(kErrUnsupport, "", "lumo");
    }
    // The size must be set before Init, which checks it against its minimum.
    impl->SetFrameSize(width, height);
    // Stored before Init runs, so a back end whose Init fails stays in place and refuses frames.
    impl_ = impl;
    compute_type_ = type;
    return impl_->Init();
  });
}

void UnderwaterCorrection::SetPixelFormat(ePixelFormat format) {
  if (impl_) impl_->SetPixelFormat(format);
}

aError UnderwaterCorrection::SetLutFilePath(std::string path) {
  return underwater::Forward(impl_, [&](UnderwaterCorrectionBase& impl) { return impl.SetLutFilePath(path); });
}

void UnderwaterCorrection::SetParams(underwater::UnderWaterCorrectionParams params) {
  if (impl_) impl_->SetParams(params);
}

void UnderwaterCorrection::GetVideoModeParams(float& gamma, cv::Vec3f& airlight) {
  // Leaves both arguments untouched without a back end, so callers should initialize them.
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
  return underwater::Forward(impl_, [&](UnderwaterCorrectionBase& impl) { return impl.ProcessVideoFrame(in, out); });
}

aError UnderwaterCorrection::ProcessVideoFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  // The stored compute type tells whether impl_ can be used as the Metal class.
  return underwater::ForwardToMetal<UnderwaterCorrectionMetalV2>(
      impl_, compute_type_, [&](UnderwaterCorrectionMetalV2& metal) { return metal.ProcessVideoFrame(in, out); });
}

}  // namespace lumo
