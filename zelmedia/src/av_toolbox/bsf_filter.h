// A bitstream filter over one stream, e.g. "h264_mp4toannexb" to turn length-prefixed H.264
// into Annex B. For "h264_mp4toannexb" and "hevc_mp4toannexb" the packets are converted by
// AnnexBConverter (the same bytes, mostly in the packet's own buffer); FFmpeg's filter is still
// opened for its output parameters and filters whatever the converter cannot take.
#pragma once

#include <memory>
#include <string>

#include "av_toolbox/annexb_converter.h"
#include "av_toolbox/packet_util.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace vlm {

// The filter `name` with the stream's codec parameters and time base as its input, not yet
// initialised; empty when the name is unknown or allocation fails.
std::shared_ptr<AVBSFContext> NewAVBSFContext(const std::string& name, const AVStream* stream);

class BSFFilter {
 public:
  // 0 on success, -1 for an unknown filter, else av_bsf_init's error.
  int Open(const std::string& name, const AVStream* stream);
  // An empty packet flushes the filter.
  int SendPacket(const std::shared_ptr<ZelPacket>& packet);
  // Into the packet `packet` holds; AVERROR(EAGAIN) when the filter needs more input.
  int ReceivePacket(std::shared_ptr<ZelPacket>& packet);

  // The converter in use in place of FFmpeg's filter; null when the filter does the work.
  const AnnexBConverter* converter() const { return converter_.get(); }

  std::shared_ptr<AVBSFContext> ctx;

 private:
  std::unique_ptr<AnnexBConverter> converter_;
  std::shared_ptr<ZelPacket> pending_;  // sent to the converter, not yet received
  bool flushed_ = false;
};

}  // namespace vlm
