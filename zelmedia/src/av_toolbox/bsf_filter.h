// A bitstream filter over one stream, e.g. "h264_mp4toannexb" to turn length-prefixed H.264
// into Annex B.
#pragma once

#include <memory>
#include <string>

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

  std::shared_ptr<AVBSFContext> ctx;
};

}  // namespace vlm
