/*
 * Drives a codec context through open, send, receive and flush, handing the calls to the backend
 * if there is one and to FFmpeg otherwise. Return codes pass through unchanged, and unexpected
 * ones are logged. Around that it predicts missing audio timestamps and runs the process-wide
 * VideoToolbox hooks when pix_fmt and the codec name show that the acceleration is in use. Open
 * comes first, SendPacket and ReceiveFrame then alternate, SendEOF starts the draining, and
 * FlushBuffer prepares for a new run of packets.
 */
#include "decoder.h"

#include <atomic>
#include <cstring>

#include "frame_util.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace vlm {

namespace {

// Shared by the decoders here and by UseVideoToolboxPixelFormat. Null means no hook is installed,
// so callers test the loaded pointer before the call.
std::atomic<int (*)(AVCodecContext*)> g_vt_init{nullptr};
std::atomic<void (*)(AVCodecContext*)> g_vt_free{nullptr};

// `pts` + `duration`; unknown where a file's times leave no room for the sum.
int64_t AddDuration(int64_t pts, int64_t duration) {
  int64_t sum = 0;
  // AV_NOPTS_VALUE is the smallest int64_t, so adding a duration to it would not overflow but give
  // a huge negative time that looks real; hence the separate test.
  if (pts == AV_NOPTS_VALUE || __builtin_add_overflow(pts, duration, &sum)) return AV_NOPTS_VALUE;
  return sum;
}

bool IsAsyncVideoToolboxName(const char* name) {
  return std::strcmp(name, kH264VideoToolboxAsyncName) == 0 ||
         std::strcmp(name, kHEVCVideoToolboxAsyncName) == 0;
}

}  // namespace

VideoToolboxAccelHooks SetVideoToolboxAccelHooks(const VideoToolboxAccelHooks& hooks) {
  VideoToolboxAccelHooks before;
  // The old pointers are handed back so that a caller can put them in force again later.
  before.init = g_vt_init.exchange(hooks.init);
  before.free = g_vt_free.exchange(hooks.free);
  return before;
}

VideoToolboxAccelHooks GetVideoToolboxAccelHooks() {
  VideoToolboxAccelHooks hooks;
  hooks.init = g_vt_init.load();
  hooks.free = g_vt_free.load();
  return hooks;
}

Decoder::Decoder(const std::shared_ptr<AVCodecContext>& ctx) : dec_ctx_(ctx) {
  LCHECK(dec_ctx_ != nullptr);
}

Decoder::Decoder(const std::shared_ptr<AVCodecContext>& ctx,
                 std::unique_ptr<DecoderBackend> backend)
    : dec_ctx_(ctx), backend_(std::move(backend)) {
  LCHECK(dec_ctx_ != nullptr);
  LCHECK(backend_ != nullptr);
}

Decoder::~Decoder() {
  // Asked before the backend is reset, since codec_name() reads it. The context is shared and may
  // outlive this object, so the acceleration is taken down here and not left to the context's
  // deleter.
  if (UsesVideoToolboxAccel()) {
    if (auto free_accel = g_vt_free.load()) free_accel(dec_ctx_.get());
  }
  // The backend goes before our share of the context: it may still refer to it.
  backend_.reset();
}

const char* Decoder::codec_name() const {
  if (backend_) return backend_->name();
  if (dec_ctx_->codec != nullptr && dec_ctx_->codec->name != nullptr) {
    return dec_ctx_->codec->name;
  }
  return "";
}

bool Decoder::UsesVideoToolboxAccel() const {
  // pix_fmt alone is not enough: "h264" with VIDEOTOOLBOX uses the hooks, while
  // "h264_videotoolboxasync" with the same format owns its session and must not be touched by
  // them.
  return dec_ctx_->pix_fmt == AV_PIX_FMT_VIDEOTOOLBOX && !IsAsyncVideoToolboxName(codec_name());
}

int Decoder::Open() {
  // Kept from before the open, because UsesVideoToolboxAccel and the context's deleter depend on
  // this value later.
  const AVPixelFormat pix_fmt = dec_ctx_->pix_fmt;
  AVDictionary* options = nullptr;
  const AVCodec* codec = dec_ctx_->codec;
  if (!backend_ && codec != nullptr && codec->wrapper_name != nullptr &&
      std::strcmp(codec->wrapper_name, "cuvid") == 0) {
    av_dict_set(&options, "surfaces", "10", 0);
  }
  const int ret = backend_ ? backend_->Open(dec_ctx_.get(), &options)
                           : avcodec_open2(dec_ctx_.get(), codec, &options);
  // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed
  // whether or not the open succeeded.
  av_dict_free(&options);
  if (ret >= 0 && std::strcmp(codec_name(), "hevc") == 0) {
    // FFmpeg's HEVC decoder resets the format the hardware set-up chose.
    dec_ctx_->pix_fmt = pix_fmt;
  }
  if (ret < 0) {
    LLOG(E) << "avcodec open failed:" << FFmpegErrorToString(ret);
  }
  return ret;
}

int Decoder::SendPacket(const std::shared_ptr<AVPacket>& in_pkt) {
  LCHECK(in_pkt != nullptr);
  // The key frame check runs once per start or flush. It just logs: the packet is still sent, and
  // the decoder decides what to do with it.
  if (!first_packet_sent_) {
    first_packet_sent_ = true;
    if (!(in_pkt->flags & AV_PKT_FLAG_KEY)) {
      LLOG(E) << "first packet send to decoder is not key frame";
    }
  }
  const int ret = backend_ ? backend_->SendPacket(dec_ctx_.get(), in_pkt.get())
                           : avcodec_send_packet(dec_ctx_.get(), in_pkt.get());
  if (ret == AVERROR(EAGAIN)) {
    LLOG(V) << "send_packet error EAGAIN";
  } else if (ret < 0) {
    LLOG(E) << "send_packet err, code:" << ret << ", desc:" << FFmpegErrorToString(ret);
  }
  return ret;
}

int Decoder::SendEOF() {
  // A null packet puts the decoder into draining: frames can still be received until AVERROR_EOF.
  return backend_ ? backend_->SendPacket(dec_ctx_.get(), nullptr)
                  : avcodec_send_packet(dec_ctx_.get(), nullptr);
}

int Decoder::ReceiveFrame(std::shared_ptr<AVFrame>& out) {
  // A fresh frame for each call, so `out` can stay as it was on failure and frames given out
  // earlier are not overwritten.
  std::shared_ptr<AVFrame> frame = NewAVFrame();
  const int ret = backend_ ? backend_->ReceiveFrame(dec_ctx_.get(), frame.get())
                           : avcodec_receive_frame(dec_ctx_.get(), frame.get());
  if (ret == 0) {
    if (dec_ctx_->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (!has_audio_pts_) {
        next_audio_pts_ = frame->pts;
        has_audio_pts_ = true;
      }
      const AVRational tb = dec_ctx_->pkt_timebase;
      const int rate = dec_ctx_->sample_rate > 0 ? dec_ctx_->sample_rate : frame->sample_rate;
      // Without a time base or a rate there is no duration to predict with.
      const int64_t duration = (rate > 0 && tb.num > 0 && tb.den > 0)
                                   ? av_rescale_q(frame->nb_samples, AVRational{1, rate}, tb)
                                   : 0;
      // Worked case: time base 1/1000, 48000 Hz and 1024 samples give a duration of 21. A frame at
      // 1000 predicts 1021; a next frame without a time gets 1021 and predicts 1042. A frame with
      // its own time restarts the prediction from there. With duration 0 the same time is
      // repeated.
      if (frame->pts == AV_NOPTS_VALUE) {
        if (next_audio_pts_ != AV_NOPTS_VALUE) {
          frame->pts = next_audio_pts_;
          next_audio_pts_ = AddDuration(next_audio_pts_, duration);
        }
      } else {
        next_audio_pts_ = AddDuration(frame->pts, duration);
      }
    }
    out = std::move(frame);
  } else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && ret != AVERROR_EXIT) {
    LLOG(E) << "receive frame err, code" << ret << " , desc:" << FFmpegErrorToString(ret);
  }
  return ret;
}

void Decoder::FlushBuffer() {
  // Makes the next packet subject to the key frame check again.
  first_packet_sent_ = false;
  if (UsesVideoToolboxAccel()) {
    // The old acceleration state is freed before a new one is set up on the same context.
    if (auto free_accel = g_vt_free.load()) free_accel(dec_ctx_.get());
    if (auto init_accel = g_vt_init.load()) init_accel(dec_ctx_.get());
  }
  if (backend_) {
    backend_->Flush(dec_ctx_.get());
  } else if (avcodec_is_open(dec_ctx_.get())) {  // FFmpeg's flush needs an opened codec
    avcodec_flush_buffers(dec_ctx_.get());
  }
}

}  // namespace vlm
