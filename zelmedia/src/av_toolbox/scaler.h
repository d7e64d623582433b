// Converts frames to one target size and pixel format with libswscale.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace vlm {

class Scaler {
 public:
  // `flags`: libswscale's algorithm flags, e.g. SWS_BILINEAR.
  Scaler(int dst_width, int dst_height, AVPixelFormat dst_format, int flags);
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Prepares a context for frames like `src` (VideoToolbox frames are read through a software
  // copy). True when a context exists.
  bool Init(const std::shared_ptr<AVFrame>& src);

  // Scales `src` into a new frame in `dst` with the source's properties; returns the output
  // height, or a negative AVERROR code with `dst` reset. A frame of another size or format than
  // the one before gets a matching context.
  int ScaleFrame(const std::shared_ptr<AVFrame>& src, std::shared_ptr<AVFrame>& dst);

 private:
  // The software frame to read `src` through: `src` itself, or a copy of its pixel buffer.
  std::shared_ptr<AVFrame> SoftwareSource(const std::shared_ptr<AVFrame>& src);
  bool EnsureContext(const AVFrame& src);
  // An output frame of the target size and format (rows 32-byte aligned) whose buffer comes
  // from pool_: the buffer of a frame its holders have released serves the next one, instead
  // of fresh pages (large frames are mapped and zeroed anew on each allocation).
  std::shared_ptr<AVFrame> NewTarget();

  int dst_width_;
  int dst_height_;
  int flags_;
  AVPixelFormat dst_format_;
  SwsContext* sws_ctx_ = nullptr;
  AVBufferPool* pool_ = nullptr;
  size_t pool_bytes_ = 0;
};

}  // namespace vlm
