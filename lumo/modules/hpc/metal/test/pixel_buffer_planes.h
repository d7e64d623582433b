// Pixel buffers for the Metal tests and benchmarks: made Metal-compatible, filled from and
// viewed as cv::Mat planes. No test framework here, so benchmarks can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>

#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/system/core_foundation.h"

namespace lumo {
namespace testing_util {

// A pixel buffer Metal can wrap, rows aligned to `alignment` bytes (0: the default);
// nullptr when it cannot be made.
inline CVPixelBufferRef NewMetalPixelBuffer(size_t width, size_t height, OSType format,
                                            int64_t alignment = 0) {
  CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(attributes, kCVPixelBufferMetalCompatibilityKey, kCFBooleanTrue);
  if (alignment) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &alignment);
    CFDictionarySetValue(attributes, kCVPixelBufferBytesPerRowAlignmentKey, n);
    CFRelease(n);
  }
  CVPixelBufferRef buffer = nullptr;
  if (CVPixelBufferCreate(nullptr, width, height, format, attributes, &buffer) != 0) {
    buffer = nullptr;
  }
  CFRelease(attributes);
  return buffer;
}

// Plane `p` of a locked buffer, without a copy.
inline cv::Mat PlaneOf(CVPixelBufferRef buffer, size_t p, int type) {
  return cv::Mat(static_cast<int>(CVPixelBufferGetHeightOfPlane(buffer, p)),
                 static_cast<int>(CVPixelBufferGetWidthOfPlane(buffer, p)), type,
                 CVPixelBufferGetBaseAddressOfPlane(buffer, p),
                 CVPixelBufferGetBytesPerRowOfPlane(buffer, p));
}

// A full-range NV12 buffer holding y (CV_8UC1) and uv (CV_8UC2, half size); nullptr when it
// cannot be made.
inline CVPixelBufferRef NewNv12PixelBuffer(const cv::Mat& y, const cv::Mat& uv,
                                           int64_t alignment = 0) {
  CVPixelBufferRef buffer =
      NewMetalPixelBuffer(static_cast<size_t>(y.cols), static_cast<size_t>(y.rows),
                          kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, alignment);
  if (!buffer) return nullptr;
  CVPixelBufferLockBaseAddress(buffer, 0);
  y.copyTo(PlaneOf(buffer, 0, CV_8UC1));
  uv.copyTo(PlaneOf(buffer, 1, CV_8UC2));
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return buffer;
}

}  // namespace testing_util
}  // namespace lumo
