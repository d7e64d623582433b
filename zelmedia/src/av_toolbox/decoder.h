// One opened decoder context driven through FFmpeg's send/receive protocol, with the checks,
// log lines, predicted audio timestamps and hardware clean-up every caller needs.
//
// The context's creator chooses the codec. A decoder that is not in FFmpeg's codec list (the
// asynchronous VideoToolbox decoders) plugs in as a DecoderBackend: Decoder then drives the
// backend instead of FFmpeg's codec calls, with the same results and log lines.
//
// One thread at a time uses a Decoder.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {

// Codec names of the asynchronous VideoToolbox decoders; they own their sessions.
inline constexpr const char* kH264VideoToolboxAsyncName = "h264_videotoolboxasync";
inline constexpr const char* kHEVCVideoToolboxAsyncName = "hevc_videotoolboxasync";

// A decoder outside FFmpeg's codec list, speaking FFmpeg's send/receive conventions: 0 or a
// negative AVERROR code, AVERROR(EAGAIN) when the other direction must be served first,
// AVERROR_EOF once drained. Called on the Decoder's thread only.
class DecoderBackend {
 public:
  virtual ~DecoderBackend() = default;
  // The codec name, e.g. "h264_videotoolboxasync".
  virtual const char* name() const = 0;
  // Opens over the configured context (size, extradata, time bases, options).
  virtual int Open(AVCodecContext* ctx, AVDictionary** options) = 0;
  // `pkt` null: end of input.
  virtual int SendPacket(AVCodecContext* ctx, const AVPacket* pkt) = 0;
  // Fills `frame` (already allocated, empty) on 0.
  virtual int ReceiveFrame(AVCodecContext* ctx, AVFrame* frame) = 0;
  virtual void Flush(AVCodecContext* ctx) = 0;
};

// FFmpeg's synchronous VideoToolbox acceleration (av_videotoolbox_default_init / _free). This
// FFmpeg has none, so both do nothing until the hardware path installs its own; tests install
// counting hooks.
struct VideoToolboxAccelHooks {
  int (*init)(AVCodecContext* ctx) = nullptr;
  void (*free)(AVCodecContext* ctx) = nullptr;
};
// Returns the hooks in force before.
VideoToolboxAccelHooks SetVideoToolboxAccelHooks(const VideoToolboxAccelHooks& hooks);
VideoToolboxAccelHooks GetVideoToolboxAccelHooks();

class Decoder {
 public:
  // `ctx` must not be empty (check failure).
  explicit Decoder(const std::shared_ptr<AVCodecContext>& ctx);
  // Drives `backend` in place of the context's FFmpeg codec; both must not be empty.
  Decoder(const std::shared_ptr<AVCodecContext>& ctx, std::unique_ptr<DecoderBackend> backend);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Opens the context; 0 or FFmpeg's error.
  int Open();
  // `pkt` must not be empty (check failure). AVERROR(EAGAIN): receive frames, then send again.
  int SendPacket(const std::shared_ptr<AVPacket>& pkt);
  int SendEOF();
  // On 0 `out` takes the frame; otherwise it is left unchanged.
  int ReceiveFrame(std::shared_ptr<AVFrame>& out);
  // Back to the state before the first packet (player build).
  void FlushBuffer();

  const std::shared_ptr<AVCodecContext>& context() const { return dec_ctx_; }
  // The codec's name: the backend's, FFmpeg's codec's, or "" when neither is set.
  const char* codec_name() const;

 private:
  bool UsesVideoToolboxAccel() const;

  std::shared_ptr<AVCodecContext> dec_ctx_;
  bool first_packet_sent_ = false;
  int64_t next_audio_pts_ = AV_NOPTS_VALUE;
  bool has_audio_pts_ = false;
  std::unique_ptr<DecoderBackend> backend_;
};

}  // namespace vlm
