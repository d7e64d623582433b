/*
 * Creates, fills and clones reference-counted FFmpeg packets, each wrapped in a shared pointer
 * whose deleter calls av_packet_free.
 */
#include "av_toolbox/packet_util.h"

#include <cstring>

#include "logging/llog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace vlm {
namespace {

void FreeZelPacket(ZelPacket* packet) {
  AVPacket* p = packet;
  av_packet_free(&p);
}

}  // namespace

std::shared_ptr<ZelPacket> NewPacket() {
  // No constructor runs on this zeroed memory and no destructor when it is freed, which works only
  // while ZelPacket adds no members that need them. It must come from FFmpeg's allocator, because
  // av_packet_free releases it.
  auto* packet = static_cast<ZelPacket*>(av_mallocz(sizeof(ZelPacket)));
  LCHECK(packet != nullptr) << "malloc AVPacket return nullptr";
  // The defaults av_packet_alloc gives; av_init_packet is deprecated.
  packet->pts = AV_NOPTS_VALUE;
  packet->dts = AV_NOPTS_VALUE;
  packet->pos = -1;
  packet->time_base = AVRational{0, 1};
  return std::shared_ptr<ZelPacket>(packet, FreeZelPacket);
}

std::shared_ptr<ZelPacket> NewPacketFromBuf(const uint8_t* data, int size, int64_t pts,
                                            int64_t dts, bool key, int stream_index) {
  LCHECK_GE(size, 0);
  std::shared_ptr<ZelPacket> pkt = NewPacket();
  LCHECK(pkt != nullptr);
  AVBufferRef* buf =
      av_buffer_alloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  LCHECK(buf != nullptr);
  // With size 0, `data` is not touched and the buffer holds only padding.
  if (size > 0) std::memcpy(buf->data, data, static_cast<size_t>(size));
  // Decoders may read the padding: FFmpeg requires it zeroed.
  std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The packet takes over this reference, so freeing the packet also releases the buffer.
  pkt->buf = buf;
  pkt->data = buf->data;
  pkt->size = size;
  pkt->pts = pts;
  pkt->dts = dts;
  pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
  pkt->stream_index = stream_index;
  return pkt;
}

std::shared_ptr<AVPacket> ClonePacket(const std::shared_ptr<AVPacket>& packet) {
  if (!packet) return nullptr;
  AVPacket* clone = av_packet_alloc();
  LCHECK(clone != nullptr) << "malloc AVPacket return nullptr";
  // Shares a reference-counted buffer instead of copying its bytes. On failure the result is null,
  // so callers must check it even for a non-null input.
  if (av_packet_ref(clone, packet.get()) < 0) {
    av_packet_free(&clone);
    return nullptr;
  }
  return std::shared_ptr<AVPacket>(clone, [](AVPacket* p) { av_packet_free(&p); });
}

}  // namespace vlm
