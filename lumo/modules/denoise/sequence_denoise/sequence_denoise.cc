/*
 * Puts one interface in front of the CPU and Metal denoisers and turns exceptions from opening and
 * denoising into error codes. open picks the back end, which itself holds the pixel format, so the
 * format has to be set after each open and before the first frame. That frame fixes the size
 * through init, and later calls go straight to the back end.
 */
#include "sequence_denoise/sequence_denoise.h"

#include <exception>

#include "logging/llog.h"
#include "metal/system_info.h"
#include "sequence_denoise/sequence_denoise_cpu.h"
#include "sequence_denoise/sequence_denoise_metal.h"

namespace lumo {

namespace {

constexpr const char* kFile = "sequence_denoise";

// Every failure below the facade, OpenCV's included, is reported as an exception (-4).
template <typename Body>
aError ExceptionGuard(const char* operation, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    // Logging and copying the text can throw as well, and an exception leaving this noexcept
    // function would end the process, so the fallback is an error without text.
    try {
      vlm::LLogMessage(kFile, operation, __LINE__, vlm::LOG_LEVEL_E).stream()
          << "lumo: exception:" << e.what();
      return aError(kErrException, e.what(), "lumo");
    } catch (...) {
      return aError(kErrException, "", "lumo");
    }
  } catch (...) {
    try {
      vlm::LLogMessage(kFile, operation, __LINE__, vlm::LOG_LEVEL_E).stream()
          << "lumo: exception:unknown";
      return aError(kErrException, "unknown", "lumo");
    } catch (...) {
      return aError(kErrException, "", "lumo");
    }
  }
}

}  // namespace

bool sequenceDenoise::IsComputeTypeSupport(eComputeType type) {
  switch (type) {
    case CPU:
    case SIMD:
      return true;
    case METAL:
      return metal_feature::MetalSupport();
    default:
      return false;
  }
}

aError sequenceDenoise::open(eComputeType type) {
  return ExceptionGuard("open", [&]() -> aError {
    vlm::LLogMessage(kFile, "open", __LINE__, vlm::LOG_LEVEL_I).stream()
        << "denoise compute type:" << type;
    // Built in a local first: if construction throws, the earlier back end and its state stay in
    // place.
    std::shared_ptr<sequenceDenoiseBase> impl;
    if (type == CPU || type == SIMD) {
      impl = std::make_shared<sequenceDenoiseCpu>();
    } else if (type == METAL) {
      impl = std::make_shared<sequenceDenoiseMetal>();
    } else {
      vlm::LLogMessage(kFile, "open", __LINE__, vlm::LOG_LEVEL_E).stream()
          << "lumo: unsupported compute type:" << type;
      return aError(kErrUnsupport, "", "lumo");
    }
    impl_ = impl;
    initialized_ = false;
    return aError();
  });
}

aError sequenceDenoise::setPixelFormat(ePixelFormat format) {
  if (!impl_) return aError(kErrUninited, "", "lumo");
  return impl_->setPixelFormat(format);
}

aError sequenceDenoise::denoiseVideoFrame(const cv::Mat& in, std::vector<cv::Mat>& out) {
  return ExceptionGuard("denoiseVideoFrame", [&]() -> aError {
    if (!impl_) {
      vlm::LLogMessage(kFile, "denoiseVideoFrame", __LINE__, vlm::LOG_LEVEL_E).stream()
          << "lumo: please open first";
      return aError(kErrUninited, "not open", "lumo");
    }
    if (!initialized_) {
      if (in.empty()) return aError(kErrEof, "", "lumo");
      // An I420 frame of 1620 rows holds 1080 rows of picture, and init wants the picture height.
      const int height = impl_->pixel_format() == YUV420 ? in.rows * 2 / 3 : in.rows;
      const aError err = impl_->init(in.cols, height, kMediaVideo);
      // A failed init leaves initialized_ false, so the next frame tries again; out still holds
      // its old content at this point.
      if (err.code != kErrOk) return err;
      initialized_ = true;
    }
    out.clear();
    return impl_->denoiseVideoFrame(in, out);
  });
}

}  // namespace lumo
