// Apple ProRes 422 ('apcn') through a VideoToolbox compression session, behind the encoder
// interface. Encoded pictures arrive on the session's thread through the output callback and
// wait in a queue until received.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "Encoder.h"
#include "platform/videotoolbox/video_toolbox.h"

namespace vlm {

class ProresEncoder : public AbstractEncoder {
 public:
  // Sets the shared context up for ProRes 422 (tag 'apcn', profile 2, UYVY422, limited range);
  // size, time base and frame rate stay as the caller set them.
  explicit ProresEncoder(const std::shared_ptr<AVCodecContext>& ctx);
  ~ProresEncoder() override;
  ProresEncoder(const ProresEncoder&) = delete;
  ProresEncoder& operator=(const ProresEncoder&) = delete;

  int Open() override;
  // An empty frame finishes the stream. A frame of another format or size than the context's
  // is refused with AVERROR(EINVAL).
  int SendFrame(const std::shared_ptr<AVFrame>& frame) override;
  int SendEOF() override;
  int ReceivePacket(std::shared_ptr<ZelPacket>& pkt) override;
  std::shared_ptr<AVCodecContext> GetCodecContext() override { return enc_ctx_; }

  static int ConfigureVTEncoder(AVCodecContext* ctx, VTCompressionSessionRef* session,
                                void* callback_ref);
  static void SetColorAttr(AVCodecContext* ctx, VTCompressionSessionRef session);
  static void VTEncOutputCallback_s(void* ctrl, void* frame_ref, OSStatus status,
                                    VTEncodeInfoFlags flags, CMSampleBufferRef sample_buffer);

 private:
  void VTEncOutputCallback(OSStatus status, VTEncodeInfoFlags flags,
                           CMSampleBufferRef sample_buffer);

  std::shared_ptr<AVCodecContext> enc_ctx_;
  std::mutex mutex_;  // packets_, queueBusy_
  std::list<std::shared_ptr<ZelPacket>> packets_;
  // Written on the session's thread, read on the caller's.
  std::atomic<int> asyncError_{0};
  bool eofSent_ = false;
  VTCompressionSessionRef session_ = nullptr;
  int64_t framesSent_ = 0;
  int packetsOut_ = 0;  // the callback's alone
  bool queueBusy_ = false;
};

}  // namespace vlm
