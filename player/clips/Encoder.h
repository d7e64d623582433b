// The encoder interface of the player and its plain implementation over an FFmpeg codec
// context, with FFmpeg's send/receive pattern: send a frame; while SendFrame answers
// AVERROR(EAGAIN), receive until ReceivePacket answers AVERROR(EAGAIN) and send again; after the
// last frame SendEOF and receive until AVERROR_EOF.
//
// An encoder outside FFmpeg's lists ("mjpeg_videotoolbox_encoder") plugs in as an
// EncoderBackend, driven by Encoder with the same results. One thread at a time uses an encoder.
#pragma once

#include <memory>

#include "av_toolbox/packet_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vlm {

class AbstractEncoder {
 public:
  virtual ~AbstractEncoder() = default;
  // 0 or a negative AVERROR code.
  virtual int Open() = 0;
  virtual int SendFrame(const std::shared_ptr<AVFrame>& frame) = 0;
  virtual int SendEOF() = 0;
  // 0 with a packet, or a negative error with `pkt` empty.
  virtual int ReceivePacket(std::shared_ptr<ZelPacket>& pkt) = 0;
  virtual std::shared_ptr<AVCodecContext> GetCodecContext() = 0;
};

// An encoder speaking FFmpeg's conventions in place of the context's codec.
class EncoderBackend {
 public:
  virtual ~EncoderBackend() = default;
  virtual const char* name() const = 0;
  virtual int Open(AVCodecContext* ctx) = 0;
  // `frame` null: end of input.
  virtual int SendFrame(AVCodecContext* ctx, const AVFrame* frame) = 0;
  // Fills `pkt` (empty) on 0.
  virtual int ReceivePacket(AVCodecContext* ctx, AVPacket* pkt) = 0;
};

// Our encoder of that name ("mjpeg_videotoolbox_encoder", options "realtime"), or null.
std::unique_ptr<EncoderBackend> CreateVideoToolboxEncoder(const char* name,
                                                          const AVDictionary* options = nullptr);

class Encoder : public AbstractEncoder {
 public:
  explicit Encoder(const std::shared_ptr<AVCodecContext>& ctx);
  Encoder(const std::shared_ptr<AVCodecContext>& ctx, std::unique_ptr<EncoderBackend> backend);
  ~Encoder() override;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  int Open() override;
  // An empty frame is refused with AVERROR(EINVAL): SendEOF ends the input.
  int SendFrame(const std::shared_ptr<AVFrame>& frame) override;
  int SendEOF() override;
  int ReceivePacket(std::shared_ptr<ZelPacket>& pkt) override;
  std::shared_ptr<AVCodecContext> GetCodecContext() override { return ctx_; }

 private:
  std::shared_ptr<AVCodecContext> ctx_;
  std::unique_ptr<EncoderBackend> backend_;
  AVPacket* bufferPkt_ = nullptr;
};

}  // namespace vlm
