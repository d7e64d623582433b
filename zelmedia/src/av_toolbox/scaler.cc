/*
 * Turns a source frame into a new frame of one fixed size and pixel format. ScaleFrame first gets
 * a frame that libswscale can read, then makes the context match it, then takes a pooled target,
 * and hands that target over once scaling has succeeded. The context and the buffer pool live
 * across calls and are replaced when the source's size or format, or the needed buffer size,
 * changes. Init runs the first two steps alone; ScaleFrame repeats them, so it also works without
 * Init.
 */
#include "scaler.h"

#include <climits>
#include <cstdint>

#include "frame_util.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace vlm {

Scaler::Scaler(int dst_width, int dst_height, AVPixelFormat dst_format, int flags)
    : dst_width_(dst_width), dst_height_(dst_height), flags_(flags), dst_format_(dst_format) {}

// Outstanding frames keep the pool's memory until they are released.
Scaler::~Scaler() {
  sws_freeContext(sws_ctx_);
  av_buffer_pool_uninit(&pool_);
}

std::shared_ptr<AVFrame> Scaler::NewTarget() {
  constexpr int kAlign = 32;
  std::shared_ptr<AVFrame> frame = NewAVFrame();
  frame->width = dst_width_;
  frame->height = dst_height_;
  frame->format = dst_format_;
  int linesize[4] = {0, 0, 0, 0};
  if (dst_width_ <= 0 || dst_height_ <= 0 ||
      av_image_fill_linesizes(linesize, dst_format_, FFALIGN(dst_width_, kAlign)) < 0) {
    return frame;  // no buffer: the caller reports it
  }
  ptrdiff_t steps[4];
  for (int i = 0; i < 4; ++i) {
    // Chroma rows need their own rounding: a YUV420P target 20 wide is widened to 32, which gives
    // rows of 32, 16 and 16 bytes, and this makes them 32 each.
    linesize[i] = FFALIGN(linesize[i], kAlign);
    steps[i] = linesize[i];
  }
  size_t planes[4];
  if (av_image_fill_plane_sizes(planes, dst_format_, dst_height_, steps) < 0) return frame;
  // As av_frame_get_buffer: room for vector reads and writes past the last row.
  size_t bytes = 16 + kAlign - 1;
  for (size_t p : planes) bytes += p;
  if (bytes > static_cast<size_t>(INT_MAX)) return frame;
  if (pool_ == nullptr || pool_bytes_ != bytes) {
    av_buffer_pool_uninit(&pool_);
    pool_ = av_buffer_pool_init(bytes, nullptr);
    pool_bytes_ = pool_ != nullptr ? bytes : 0;
    if (pool_ == nullptr) return frame;
  }
  frame->buf[0] = av_buffer_pool_get(pool_);
  if (frame->buf[0] == nullptr) return frame;
  // The 47 spare bytes pay for this: moving the start to a 32-byte boundary uses at most 31 of
  // them, so at least 16 stay past the planes.
  uint8_t* base = reinterpret_cast<uint8_t*>(
      FFALIGN(reinterpret_cast<uintptr_t>(frame->buf[0]->data), static_cast<uintptr_t>(kAlign)));
  if (av_image_fill_pointers(frame->data, dst_format_, dst_height_, base, linesize) < 0) {
    av_frame_unref(frame.get());
    return frame;
  }
  for (int i = 0; i < 4; ++i) frame->linesize[i] = linesize[i];
  frame->extended_data = frame->data;
  return frame;
}

std::shared_ptr<AVFrame> Scaler::SoftwareSource(const std::shared_ptr<AVFrame>& src) {
  if (src->format != AV_PIX_FMT_VIDEOTOOLBOX) return src;
  std::shared_ptr<AVFrame> copy =
      CopyCVPixelBufferToFrame(reinterpret_cast<CVPixelBufferRef>(src->data[3]), 32);
  if (copy) av_frame_copy_props(copy.get(), src.get());
  return copy;
}

bool Scaler::EnsureContext(const AVFrame& src) {
  // The cached context is kept while size and format stay the same, and replaced otherwise.
  sws_ctx_ = sws_getCachedContext(sws_ctx_, src.width, src.height,
                                  static_cast<AVPixelFormat>(src.format), dst_width_,
                                  dst_height_, dst_format_, flags_, nullptr, nullptr, nullptr);
  return sws_ctx_ != nullptr;
}

bool Scaler::Init(const std::shared_ptr<AVFrame>& src) {
  if (!src) return false;
  std::shared_ptr<AVFrame> sw = SoftwareSource(src);
  if (!sw) return false;
  return EnsureContext(*sw);
}

int Scaler::ScaleFrame(const std::shared_ptr<AVFrame>& src, std::shared_ptr<AVFrame>& dst) {
  std::shared_ptr<AVFrame> sw = src ? SoftwareSource(src) : nullptr;
  int ret = AVERROR(EINVAL);
  if (sw && EnsureContext(*sw)) {
    std::shared_ptr<AVFrame> target = NewTarget();
    if (target->data[0] == nullptr) {
      // NewTarget's early returns leave data[0] null, so a target size or format it cannot lay out
      // is also reported as ENOMEM.
      ret = AVERROR(ENOMEM);
    } else {
      ret = sws_scale(sws_ctx_, sw->data, sw->linesize, 0, sw->height, target->data,
                      target->linesize);
      if (ret >= 0) {
        av_frame_copy_props(target.get(), sw.get());
        // `sw` keeps the source alive up to here, so `src` and `dst` may be the same pointer.
        dst = std::move(target);
        return ret;
      }
    }
  }
  LLOG(E) << "scale err:" << FFmpegErrorToString(ret);
  dst.reset();
  return ret;
}

}  // namespace vlm
