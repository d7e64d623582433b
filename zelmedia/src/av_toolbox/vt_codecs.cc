/*
 * Wraps decoders that pull their packets as backends the caller pushes packets into. SendPacket
 * leaves a packet in the backend's PacketSource, and ReceiveFrame lets the decoder fetch it
 * through the get_packet callback that Open installed. H.264 and HEVC packets pass a bitstream
 * filter on the way, MJPEG packets go in unchanged. Until Open has succeeded, sending and
 * receiving fail with AVERROR(EINVAL) and Flush does nothing.
 */
#include "av_toolbox/vt_codecs.h"

#include <cstring>
#include <deque>

#include "av_toolbox/vt_async_decoder.h"
#include "av_toolbox/vt_mjpeg.h"

extern "C" {
#include <libavcodec/bsf.h>
}

namespace vlm {

namespace {

// An hvcC record whose arrays and NAL units lie within its bytes (Annex B and short extradata
// pass: the filter copies those through). FFmpeg's hevc_mp4toannexb trusts the counts and reads
// past the end as zeros, growing its output one NAL unit at a time: a hostile count costs
// minutes and gigabytes before the open fails.
bool HvccFits(const uint8_t* data, int size) {
  if (data == nullptr || size < 23) return true;
  if ((data[0] == 0 && data[1] == 0 && data[2] == 1) ||
      (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)) {
    return true;
  }
  // Byte 22 holds the number of arrays. With size 28 and one array of one unit, the array header
  // moves `at` from 23 to 26 and the length field to 28, so only a length of 0 still fits.
  size_t at = 22;
  const size_t end = static_cast<size_t>(size);
  const int arrays = data[at++];
  for (int i = 0; i < arrays; ++i) {
    // `at` never passes `end`, so this unsigned subtraction cannot wrap.
    if (end - at < 3) return false;
    const int count = (data[at + 1] << 8) | data[at + 2];
    at += 3;
    // Each round uses up at least two bytes, so the size of the record bounds the loop, whatever
    // the count says.
    for (int j = 0; j < count; ++j) {
      if (end - at < 2) return false;
      const size_t length = static_cast<size_t>((data[at] << 8) | data[at + 1]);
      at += 2;
      if (end - at < length) return false;
      at += length;
    }
  }
  return true;
}

// Packets the caller sends wait here for the decoder to pull them, after the bitstream filter.
class PacketSource {
 public:
  ~PacketSource() { Clear(); av_bsf_free(&bsf_); }

  // Binds the filter to the context and gives the context the filtered extradata.
  int Open(AVCodecContext* ctx, const char* filter_name) {
    // Without a filter bsf_ stays null and Send queues the packets as they come.
    if (filter_name == nullptr) return 0;
    const AVBitStreamFilter* filter = av_bsf_get_by_name(filter_name);
    if (filter == nullptr) return AVERROR_BSF_NOT_FOUND;
    // Checked before av_bsf_init, which is where the filter walks the extradata.
    if (std::strcmp(filter_name, "hevc_mp4toannexb") == 0 &&
        !HvccFits(ctx->extradata, ctx->extradata_size)) {
      return AVERROR_INVALIDDATA;
    }
    int ret = av_bsf_alloc(filter, &bsf_);
    if (ret < 0) return ret;
    ret = avcodec_parameters_from_context(bsf_->par_in, ctx);
    if (ret < 0) return ret;
    bsf_->time_base_in = ctx->pkt_timebase.num > 0 ? ctx->pkt_timebase : ctx->time_base;
    ret = av_bsf_init(bsf_);
    if (ret < 0) return ret;
    const AVCodecParameters* out = bsf_->par_out;
    if (out->extradata_size > 0 &&
        (out->extradata_size != ctx->extradata_size ||
         std::memcmp(out->extradata, ctx->extradata, static_cast<size_t>(out->extradata_size)) != 0)) {
      // The copy is made before the old extradata is freed, so a failed allocation leaves the
      // context as it was. The zeroed padding is there because FFmpeg's bitstream readers may read
      // past the end.
      auto* copy = static_cast<uint8_t*>(
          av_mallocz(static_cast<size_t>(out->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
      if (copy == nullptr) return AVERROR(ENOMEM);
      std::memcpy(copy, out->extradata, static_cast<size_t>(out->extradata_size));
      av_freep(&ctx->extradata);
      ctx->extradata = copy;
      ctx->extradata_size = out->extradata_size;
    }
    return 0;
  }

  int Send(const AVPacket* pkt) {
    if (eof_) return AVERROR_EOF;
    // Nothing new is accepted, not even the end of stream, until the decoder has taken what is
    // queued. One input may have become several packets in the filter.
    if (!queue_.empty()) return AVERROR(EAGAIN);
    if (pkt == nullptr) {
      eof_ = true;
      if (bsf_) {
        // The null packet makes the filter give up whatever it still holds; Drain queues that
        // ahead of the end of stream.
        av_bsf_send_packet(bsf_, nullptr);
        Drain();
      }
      return 0;
    }
    AVPacket* copy = av_packet_clone(pkt);
    if (copy == nullptr) return AVERROR(ENOMEM);
    if (bsf_ == nullptr) {
      queue_.push_back(copy);
      return 0;
    }
    const int ret = av_bsf_send_packet(bsf_, copy);
    // On success the filter has taken the contents and only the empty shell is freed here; on
    // failure the whole clone is.
    av_packet_free(&copy);
    if (ret < 0) return ret;
    Drain();
    return 0;
  }

  // The decoder's pull: a packet, AVERROR(EAGAIN) or AVERROR_EOF.
  int Take(AVPacket* into) {
    // Queued packets go out first; the end of stream shows only once the queue is empty.
    if (queue_.empty()) return eof_ ? AVERROR_EOF : AVERROR(EAGAIN);
    AVPacket* next = queue_.front();
    queue_.pop_front();
    av_packet_unref(into);
    av_packet_move_ref(into, next);
    av_packet_free(&next);
    return 0;
  }

  // Also undoes the end of stream, so that packets can be sent again after a seek.
  void Flush() {
    Clear();
    if (bsf_) av_bsf_flush(bsf_);
    eof_ = false;
  }

 private:
  void Drain() {
    for (;;) {
      AVPacket* out = av_packet_alloc();
      // Any negative result ends the loop, be it a filter that wants more input or one at its end.
      // The packet allocated for that attempt is freed.
      if (out == nullptr || av_bsf_receive_packet(bsf_, out) < 0) {
        av_packet_free(&out);
        return;
      }
      queue_.push_back(out);
    }
  }
  void Clear() {
    for (AVPacket* pkt : queue_) av_packet_free(&pkt);
    queue_.clear();
  }

  AVBSFContext* bsf_ = nullptr;
  std::deque<AVPacket*> queue_;
  bool eof_ = false;
};

// Backend for both asynchronous decoders; the codec id given at construction decides which streams
// Open accepts and which filter it binds.
class AsyncBackend : public DecoderBackend {
 public:
  AsyncBackend(const char* name, AVCodecID codec, const AVDictionary* options)
      : name_(name), codec_(codec) {
    av_dict_copy(&options_, options, 0);
  }
  ~AsyncBackend() override {
    if (opened_) vt::videotoolboxasync_close(ctx_, &state_);
    av_dict_free(&options_);
  }

  const char* name() const override { return name_; }

  int Open(AVCodecContext* ctx, AVDictionary** options) override {
    if (opened_) return AVERROR(EINVAL);
    if (ctx->codec_id != codec_) return AVERROR(EINVAL);
    // Entries given here replace those of the same name from the constructor. Recognised options
    // are taken out of this copy, so the caller's dictionary stays as it is.
    if (options) av_dict_copy(&options_, *options, 0);
    int ret = vt::ReadVTAsyncOptions(&options_, &state_.options);
    if (ret < 0) return ret;
    // Must precede the init call, which then finds the filtered extradata in the context.
    ret = source_.Open(ctx, codec_ == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb");
    if (ret < 0) return ret;
    ctx_ = ctx;
    // The callback keeps `this`, so the backend must not move while it is open.
    state_.get_packet = [this](AVPacket* pkt) { return source_.Take(pkt); };
    opened_ = true;  // close frees what a failed init made
    ret = vt::videotoolboxasync_init(ctx, &state_);
    if (ret < 0) {
      vt::videotoolboxasync_close(ctx, &state_);
      opened_ = false;
    }
    return ret;
  }
  int SendPacket(AVCodecContext*, const AVPacket* pkt) override {
    if (!opened_) return AVERROR(EINVAL);
    return source_.Send(pkt);
  }
  int ReceiveFrame(AVCodecContext* ctx, AVFrame* frame) override {
    if (!opened_) return AVERROR(EINVAL);
    return vt::videotoolboxasync_receive_frame(ctx, &state_, frame);
  }
  void Flush(AVCodecContext* ctx) override {
    if (!opened_) return;
    source_.Flush();
    vt::videotoolboxasync_decode_flush(ctx, &state_);
  }

 private:
  const char* name_;
  AVCodecID codec_;
  AVDictionary* options_ = nullptr;
  // Used by the destructor, so the codec context has to outlive an open backend.
  AVCodecContext* ctx_ = nullptr;
  bool opened_ = false;
  // Declared before state_, whose get_packet calls into it, and therefore destroyed after it.
  PacketSource source_;
  vt::VTAsyncDecoder state_;
};

// Backend for MJPEG. It never opens a filter on its source, since JPEG pictures need no start code
// conversion.
class MjpegBackend : public DecoderBackend {
 public:
  explicit MjpegBackend(const AVDictionary* options) { av_dict_copy(&options_, options, 0); }
  ~MjpegBackend() override {
    if (opened_) vt::MjpegDecoderClose(ctx_, &state_);
    av_dict_free(&options_);
  }
  const char* name() const override { return kMjpegVideoToolboxDecoderName; }
  int Open(AVCodecContext* ctx, AVDictionary** options) override {
    if (opened_) return AVERROR(EINVAL);
    if (ctx->codec_id != AV_CODEC_ID_MJPEG) return AVERROR(EINVAL);
    if (options) av_dict_copy(&options_, *options, 0);
    int ret = vt::ReadMjpegDecoderOptions(&options_, &state_);
    if (ret < 0) return ret;
    ctx_ = ctx;
    state_.get_packet = [this](AVPacket* pkt) { return source_.Take(pkt); };
    ret = vt::MjpegDecoderInit(ctx, &state_);
    // A failed init has already released what it made, so unlike AsyncBackend no close is needed
    // here.
    opened_ = ret >= 0;
    return ret;
  }
  int SendPacket(AVCodecContext*, const AVPacket* pkt) override {
    return opened_ ? source_.Send(pkt) : AVERROR(EINVAL);
  }
  int ReceiveFrame(AVCodecContext* ctx, AVFrame* frame) override {
    return opened_ ? vt::MjpegDecoderReceiveFrame(ctx, &state_, frame) : AVERROR(EINVAL);
  }
  void Flush(AVCodecContext* ctx) override {
    if (!opened_) return;
    source_.Flush();
    vt::MjpegDecoderFlush(ctx, &state_);
  }

 private:
  AVDictionary* options_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  bool opened_ = false;
  PacketSource source_;
  vt::MjpegDecoderState state_;
};

}  // namespace

// Passes on the constant instead of the caller's pointer, because the backend stores the name
// without copying it. The encoder's name gives null here.
std::unique_ptr<DecoderBackend> CreateVideoToolboxDecoder(const char* name,
                                                          const AVDictionary* options) {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, kH264VideoToolboxAsyncName) == 0) {
    return std::make_unique<AsyncBackend>(kH264VideoToolboxAsyncName, AV_CODEC_ID_H264, options);
  }
  if (std::strcmp(name, kHEVCVideoToolboxAsyncName) == 0) {
    return std::make_unique<AsyncBackend>(kHEVCVideoToolboxAsyncName, AV_CODEC_ID_HEVC, options);
  }
  if (std::strcmp(name, kMjpegVideoToolboxDecoderName) == 0) {
    return std::make_unique<MjpegBackend>(options);
  }
  return nullptr;
}

// Knows the encoder's name too, which the factory above does not build.
const char* VideoToolboxCodecLongName(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, kH264VideoToolboxAsyncName) == 0) {
    return "H.264 iOS videotoolbox async decoder";
  }
  if (std::strcmp(name, kHEVCVideoToolboxAsyncName) == 0) {
    return "H.265 iOS videotoolbox async decoder";
  }
  if (std::strcmp(name, kMjpegVideoToolboxDecoderName) == 0) return "videotoolbox mjpeg decoder";
  if (std::strcmp(name, kMjpegVideoToolboxEncoderName) == 0) return "VideoToolbox Mjpeg Encoder";
  return nullptr;
}

}  // namespace vlm
