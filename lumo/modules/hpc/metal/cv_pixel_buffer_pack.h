// A CoreVideo pixel buffer with its size and format, and the copies between it and a cv::Mat
// or another pixel buffer. The pack either makes and owns a Metal-compatible buffer, or wraps
// one that somebody else owns (neither retained nor released).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "Utils/aerror.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {

class CVPixelBufferPack {
 public:
  // Makes a width × height buffer of the CoreVideo format; a failure is logged and leaves the
  // pack empty, which its copies then report.
  CVPixelBufferPack(uint64_t width, uint64_t height, uint32_t format, bool opengl_compatible);
  explicit CVPixelBufferPack(CVPixelBufferRef pixel_buffer);
  ~CVPixelBufferPack();
  CVPixelBufferPack(const CVPixelBufferPack&) = delete;
  CVPixelBufferPack& operator=(const CVPixelBufferPack&) = delete;

  // One-plane formats only: the image has the buffer's size and bytes per pixel.
  aError Upload(const cv::Mat& src_mat);
  aError Download(cv::Mat& dst_mat);
  // Copies a pixel buffer of the same format, size and plane count, plane by plane.
  aError CopyFrom(CVPixelBufferRef src);

  uint64_t width() const { return width_; }
  uint64_t height() const { return height_; }
  uint32_t format() const { return format_; }
  bool owned() const { return owned_; }

  CVPixelBufferRef cv_px_buf_ = nullptr;  // the buffer; nullptr when making it failed

 private:
  bool owned_ = false;
  uint64_t width_ = 0;
  uint64_t height_ = 0;
  uint32_t format_ = 0;
};

}  // namespace lumo
