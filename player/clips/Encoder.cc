/*
 * Runs an encoder over a shared AVCodecContext, using either the context's FFmpeg codec or an
 * EncoderBackend in its place; the calls branch on whether a backend was given at construction.
 * Open comes first, then frames go in and packets come out until the end of input is drained. The
 * JPEG backend fits an encode call that may or may not yield a packet into this pattern by
 * queueing what it yields.
 */
#include "Encoder.h"

#include <cstring>
#include <deque>

#include "av_toolbox/frame_util.h"
#include "av_toolbox/vt_codecs.h"
#include "av_toolbox/vt_mjpeg.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

namespace vlm {

namespace {

// "mjpeg_videotoolbox_encoder": the VideoToolbox JPEG encoder's encode call behind
// send/receive. Packets of pictures sent wait here until received.
class MjpegEncoderBackend : public EncoderBackend {
 public:
  explicit MjpegEncoderBackend(const AVDictionary* options) { av_dict_copy(&options_, options, 0); }
  ~MjpegEncoderBackend() override {
    // ctx_ is a plain pointer used by this close, so the context must outlive the backend. It is
    // set together with opened_, which is why a failed Open skips the close.
    if (opened_) vt::MjpegEncoderClose(ctx_, &state_);
    for (AVPacket* pkt : ready_) av_packet_free(&pkt);
    av_dict_free(&options_);
  }
  const char* name() const override { return kMjpegVideoToolboxEncoderName; }

  int Open(AVCodecContext* ctx) override {
    if (opened_ || ctx->codec_id != AV_CODEC_ID_MJPEG) return AVERROR(EINVAL);
    int ret = vt::ReadMjpegEncoderOptions(&options_, &state_);
    if (ret < 0) return ret;
    ret = vt::MjpegEncoderInit(ctx, &state_);
    if (ret < 0) return ret;
    ctx_ = ctx;
    opened_ = true;
    return 0;
  }

  int SendFrame(AVCodecContext* ctx, const AVFrame* frame) override {
    if (!opened_) return AVERROR(EINVAL);
    if (eof_) return AVERROR_EOF;
    if (frame == nullptr) {
      eof_ = true;
      return 0;
    }
    return Encode(ctx, frame);
  }

  int ReceivePacket(AVCodecContext* ctx, AVPacket* pkt) override {
    if (!opened_) return AVERROR(EINVAL);
    // After the end of input, an empty queue makes each call ask for one more held-back packet
    // with a null frame. With two packets held back, the first two calls return them; the third
    // gets nothing, sets drained_ and answers AVERROR_EOF.
    if (ready_.empty() && eof_ && !drained_) {
      const int ret = Encode(ctx, nullptr);
      if (ret < 0) return ret;
    }
    if (ready_.empty()) return eof_ && drained_ ? AVERROR_EOF : AVERROR(EAGAIN);
    AVPacket* next = ready_.front();
    ready_.pop_front();
    // av_packet_move_ref overwrites pkt without releasing it, so pkt has to come in blank. It
    // leaves next blank, and only the empty shell is freed.
    av_packet_move_ref(pkt, next);
    av_packet_free(&next);
    return 0;
  }

 private:
  // Returns 0 also when the encoder yields no packet, so output shows only in ready_. Just an
  // empty answer to a null frame sets drained_; after an error it stays false and the next
  // ReceivePacket asks again.
  int Encode(AVCodecContext* ctx, const AVFrame* frame) {
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr) return AVERROR(ENOMEM);
    int got = 0;
    const int ret = vt::MjpegEncoderEncode(ctx, &state_, pkt, frame, &got);
    if (ret < 0 || !got) {
      av_packet_free(&pkt);
      if (ret >= 0 && frame == nullptr) drained_ = true;
      return ret < 0 ? ret : 0;
    }
    ready_.push_back(pkt);
    return 0;
  }

  AVDictionary* options_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  bool opened_ = false;
  bool eof_ = false;
  bool drained_ = false;
  std::deque<AVPacket*> ready_;
  vt::MjpegEncoderState state_;
};

}  // namespace

// The two-argument Encoder constructor checks for a null backend, so test the result before
// passing it on.
std::unique_ptr<EncoderBackend> CreateVideoToolboxEncoder(const char* name,
                                                          const AVDictionary* options) {
  if (name != nullptr && std::strcmp(name, kMjpegVideoToolboxEncoderName) == 0) {
    return std::make_unique<MjpegEncoderBackend>(options);
  }
  return nullptr;
}

Encoder::Encoder(const std::shared_ptr<AVCodecContext>& ctx) : ctx_(ctx) {
  LCHECK(ctx_ != nullptr);
}

Encoder::Encoder(const std::shared_ptr<AVCodecContext>& ctx,
                 std::unique_ptr<EncoderBackend> backend)
    : ctx_(ctx), backend_(std::move(backend)) {
  LCHECK(ctx_ != nullptr);
  LCHECK(backend_ != nullptr);
}

Encoder::~Encoder() {
  av_packet_free(&bufferPkt_);
  // The backend goes before our share of the context: it may still refer to it.
  backend_.reset();
}

int Encoder::Open() {
  const int ret = backend_ ? backend_->Open(ctx_.get())
                           : avcodec_open2(ctx_.get(), ctx_->codec, nullptr);
  if (ret < 0) {
    const char* name = avcodec_get_name(ctx_->codec_id);
    LLOG(E) << "avcodec open encoder:" << (name ? name : "null")
            << " failed:" << FFmpegErrorToString(ret);
  }
  if (bufferPkt_ == nullptr) bufferPkt_ = av_packet_alloc();
  LCHECK(bufferPkt_ != nullptr);
  return ret;
}

int Encoder::SendFrame(const std::shared_ptr<AVFrame>& in_frame) {
  if (in_frame == nullptr) {
    LLOG(E) << "in_frame != nullptr: send an empty frame with SendEOF";
    return AVERROR(EINVAL);
  }
  std::shared_ptr<AVFrame> frame = CloneAVFrame(in_frame);
  if (!frame) return AVERROR(ENOMEM);
  // A decoded frame carries the picture type of its source, which an encoder may take as a
  // request, such as a key frame. Clearing it leaves the choice to the encoder, and doing so on
  // the clone leaves the caller's frame as it was.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  const int ret = backend_ ? backend_->SendFrame(ctx_.get(), frame.get())
                           : avcodec_send_frame(ctx_.get(), frame.get());
  if (ret == AVERROR(EAGAIN)) {
    LLOG(W) << "send frame err EAGAIN, you should receive pkt first";
  } else if (ret < 0) {
    LLOG(W) << "send frame err:" << FFmpegErrorToString(ret);
  }
  return ret;
}

int Encoder::SendEOF() {
  return backend_ ? backend_->SendFrame(ctx_.get(), nullptr)
                  : avcodec_send_frame(ctx_.get(), nullptr);
}

int Encoder::ReceivePacket(std::shared_ptr<ZelPacket>& pkt) {
  pkt.reset();
  if (bufferPkt_ == nullptr) return AVERROR(EINVAL);  // not opened
  std::shared_ptr<ZelPacket> out = NewPacket();
  const int ret = backend_ ? backend_->ReceivePacket(ctx_.get(), bufferPkt_)
                           : avcodec_receive_packet(ctx_.get(), bufferPkt_);
  if (ret < 0) {
    if (ret != AVERROR(EAGAIN)) LLOG(W) << "receive pkt warning:" << FFmpegErrorToString(ret);
    return ret;
  }
  const int ref = av_packet_ref(out.get(), bufferPkt_);
  // bufferPkt_ is reused by the next call, so its reference is dropped even when taking the new
  // one failed.
  av_packet_unref(bufferPkt_);
  if (ref < 0) return ref;
  pkt = std::move(out);
  return 0;
}

}  // namespace vlm
