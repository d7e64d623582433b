#include "scaler.h"

#include "frame_util.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

namespace vlm {

Scaler::Scaler(int dst_width, int dst_height, AVPixelFormat dst_format, int flags)
    : dst_width_(dst_width), dst_height_(dst_height), flags_(flags), dst_format_(dst_format) {}

Scaler::~Scaler() { sws_freeContext(sws_ctx_); }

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
    std::shared_ptr<AVFrame> target = NewAVFrame(dst_width_, dst_height_, dst_format_, 32);
    if (target->data[0] == nullptr) {
      ret = AVERROR(ENOMEM);
    } else {
      ret = sws_scale(sws_ctx_, sw->data, sw->linesize, 0, sw->height, target->data,
                      target->linesize);
      if (ret >= 0) {
        av_frame_copy_props(target.get(), sw.get());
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
