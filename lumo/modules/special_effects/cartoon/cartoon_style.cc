/*
 * Picks a back end in open and passes frames on to it. The order is open, then SetPixelFormat,
 * then frames: without a back end the format is dropped and a frame call returns kErrUninited. The
 * first non-empty frame fixes the size by initialising the back end, and later empty ones go
 * through to it. Frame calls run inside Guarded, which logs an exception and returns it as an
 * error code.
 */
#include "cartoon/cartoon_style.h"

#include <exception>
#include <string>

#include "cartoon/cartoon_style_cpu.h"
#include "cartoon/cartoon_style_metal.h"
#include "logging/llog.h"
#include "metal/system_info.h"

namespace lumo {

namespace {

constexpr const char* kFile = "cartoon_style";

// Runs one frame call; anything thrown below becomes -4 with its message.
template <typename Body>
aError Guarded(int std_line, int unknown_line, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    // Building the log line or the error can throw as well, for example when memory runs out, and
    // an exception leaving this noexcept function would end the program.
    try {
      vlm::LLogMessage(kFile, "CartoonFrame", std_line, vlm::LOG_LEVEL_E).stream()
          << "lumo: exception:" << e.what();
      return aError(kErrException, e.what(), "lumo");
    } catch (...) {
      return aError(kErrException, "unknown", "lumo");
    }
  } catch (...) {
    try {
      vlm::LLogMessage(kFile, "CartoonFrame", unknown_line, vlm::LOG_LEVEL_E).stream()
          << "lumo: exception:unknown";
    } catch (...) {
    }
    return aError(kErrException, "unknown", "lumo");
  }
}

}  // namespace

bool CartoonStyle::IsComputeTypeSupport(eComputeType type) {
  switch (type) {
    case CPU:
      return true;
    case METAL:
      return metal_feature::MpsSupport();
    case VULKAN:
      return vulkan_feature::VulkanSupport();
    default:
      return false;
  }
}

aError CartoonStyle::open(eComputeType type) {
  if (impl_) return aError();
  vlm::LLogMessage(kFile, "open", 38, vlm::LOG_LEVEL_I).stream()
      << "CartoonStyle compute type:" << type;
  if (type == CPU) {
    impl_ = std::make_shared<CartoonStyleCpu>();
  } else if (type == METAL && AppleSystemInfo::AvailableSystemVersion(101300, 90000)) {
    impl_ = std::make_shared<CartoonStyleMetal>();
  }
  // impl_ is still empty here, so a later open with another type can succeed.
  if (!impl_) return aError(kErrUnsupport, "", "lumo");
  compute_type_ = type;
  return aError();
}

void CartoonStyle::SetPixelFormat(ePixelFormat format) {
  if (impl_) impl_->SetPixelFormat(format);
}

aError CartoonStyle::CartoonFrame(cv::Mat in, cv::Mat& out) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  return Guarded(109, 113, [&]() -> aError {
    if (!inited_) {
      // An empty frame before the first real one has no size to initialise with, so it reports
      // kErrEof.
      if (in.data == nullptr || in.total() == 0) return aError(kErrEof, "", "lumo");
      const aError err = impl_->Init(in.cols, in.rows);
      if (err.code != kErrOk) return err;
      // Set only after Init succeeded, so a failed Init is tried again with the next frame.
      inited_ = true;
    }
    return impl_->CartoonFrame(in, out);
  });
}

aError CartoonStyle::CartoonFrame(CVPixelBufferRef in, CVPixelBufferRef out) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  if (compute_type_ != METAL) return aError(kErrUnsupport, "", "lumo");
  std::shared_ptr<CartoonStyleBase> held = impl_;
  // The cast is valid because compute_type_ becomes METAL only after open has built a
  // CartoonStyleMetal.
  auto* metal = static_cast<CartoonStyleMetal*>(held.get());
  return Guarded(173, 177, [&]() -> aError {
    if (!inited_) {
      if (in == nullptr) return aError(kErrEof, "", "lumo");
      const aError err = metal->Init(static_cast<int>(CVPixelBufferGetWidth(in)),
                                     static_cast<int>(CVPixelBufferGetHeight(in)));
      if (err.code != kErrOk) return err;
      inited_ = true;
    }
    return metal->CartoonFrame(in, out);
  });
}

}  // namespace lumo
