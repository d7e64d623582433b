// The demuxed packet and its factories.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
}

namespace vlm {

// FFmpeg's packet, with no fields of its own: it goes wherever an AVPacket* is expected.
// Always held by shared pointer and freed with av_packet_free.
struct ZelPacket : public AVPacket {};

// An empty packet with FFmpeg's defaults (no data, no timestamps).
std::shared_ptr<ZelPacket> NewPacket();

// A packet owning a copy of `size` bytes, followed by FFmpeg's zeroed input padding.
std::shared_ptr<ZelPacket> NewPacketFromBuf(const uint8_t* data, int size, int64_t pts,
                                            int64_t dts, bool key, int stream_index);

// A new packet referencing the same data, with the same properties; empty for an empty one.
std::shared_ptr<AVPacket> ClonePacket(const std::shared_ptr<AVPacket>& packet);

}  // namespace vlm
