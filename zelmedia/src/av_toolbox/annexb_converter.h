// Length-prefixed H.264 / HEVC packets (the MP4 form) turned into Annex B with the bytes that
// FFmpeg's "h264_mp4toannexb" / "hevc_mp4toannexb" filters give. A packet that needs no bytes
// added (no parameter sets inserted, start codes no longer than its NAL lengths) is rewritten
// in its own buffer; any other goes into one new buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/packet.h>
}

namespace vlm {

class AnnexBConverter {
 public:
  // From the codec's MP4 extradata (avcC / hvcC) and the Annex B extradata that the FFmpeg
  // filter made of it. False where this converter cannot give the filter's bytes (the caller
  // keeps the filter then): another codec, extradata the filter passes through, or a parameter
  // set layout that differs from the filter's output.
  bool Init(AVCodecID codec, const uint8_t* mp4_extradata, int mp4_size,
            const uint8_t* annexb_extradata, int annexb_size);

  // Converts `packet` (its properties and side data kept). 0, or AVERROR_INVALIDDATA for a NAL
  // length that runs past the end (AVERROR(ENOMEM) when a buffer cannot be had); the packet is
  // then emptied. Packets are converted in stream order: H.264 keeps state between them.
  int Convert(AVPacket* packet);

  int length_size() const { return length_size_; }
  // Packets converted in their own buffer / into a new one, since Init.
  int64_t in_place_count() const { return in_place_; }
  int64_t copied_count() const { return copied_; }

 private:
  // One run of output bytes: a NAL of the packet after its start code, or a block of the
  // Annex B extradata (already with start codes).
  struct Piece {
    const uint8_t* data;  // in the packet or in annexb_
    uint32_t size;
    uint8_t start_code;   // 0, 3 or 4 bytes before it
    bool in_packet;
  };

  // The output layout of `data`; 0 or AVERROR_INVALIDDATA. Sets out_size_ and in_place_ok_.
  int PlanH264(const uint8_t* data, size_t size);
  int PlanHevc(const uint8_t* data, size_t size);
  void Add(const uint8_t* data, uint32_t size, int ps, bool in_packet, const uint8_t* base);
  int WriteInPlace(AVPacket* packet);
  int WriteCopy(AVPacket* packet);

  AVCodecID codec_ = AV_CODEC_ID_NONE;
  int length_size_ = 0;
  std::vector<uint8_t> annexb_;
  size_t sps_size_ = 0;  // the SPS units at the front of annexb_, then the PPS units
  // H.264 state between packets, as the filter keeps it.
  bool new_idr_ = true;
  bool sps_seen_ = false;
  bool pps_seen_ = false;
  // The plan of the packet being converted.
  std::vector<Piece> pieces_;
  uint64_t out_size_ = 0;
  bool in_place_ok_ = true;
  bool next_new_idr_ = false;
  bool next_sps_seen_ = false;
  bool next_pps_seen_ = false;
  int64_t in_place_ = 0;
  int64_t copied_ = 0;
};

}  // namespace vlm
