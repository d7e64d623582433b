// Arbitrary bytes as length-prefixed H.264 and HEVC packets: the converter must never read
// outside a packet (each sits in a buffer of exactly its size), and what it hands out must
// begin with a start code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "av_toolbox/annexb_converter.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
}

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// avcC / hvcC with one made-up unit per parameter set, NAL lengths of `length` bytes, and the
// Annex B form the filter makes of it.
void Extradata(bool hevc, int length, std::vector<uint8_t>* mp4, std::vector<uint8_t>* annexb) {
  const uint8_t sps[] = {0x67, 0x42, 0xc0, 0x1e};
  const uint8_t pps[] = {0x68, 0xce, 0x3c, 0x80};
  const uint8_t hevc_sets[3][4] = {{0x40, 0x01, 0x0c, 0x01},
                                   {0x42, 0x01, 0x01, 0x01},
                                   {0x44, 0x01, 0xc1, 0x72}};
  auto unit = [&](const uint8_t* u) {
    mp4->push_back(0);
    mp4->push_back(4);
    mp4->insert(mp4->end(), u, u + 4);
    annexb->insert(annexb->end(), {0, 0, 0, 1});
    annexb->insert(annexb->end(), u, u + 4);
  };
  if (!hevc) {
    *mp4 = {1, 0x42, 0xc0, 0x1e, static_cast<uint8_t>(0xfc | (length - 1)), 0xe1};
    unit(sps);
    mp4->push_back(1);
    unit(pps);
    return;
  }
  mp4->assign(23, 0);
  (*mp4)[0] = 1;
  (*mp4)[21] = static_cast<uint8_t>(0xfc | (length - 1));
  (*mp4)[22] = 3;
  for (int k = 0; k < 3; ++k) {
    mp4->insert(mp4->end(), {static_cast<uint8_t>(32 + k), 0, 1});
    unit(hevc_sets[k]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const bool hevc = (data[0] & 4) != 0;
  const int length = (data[0] & 3) + 1;
  std::vector<uint8_t> mp4;
  std::vector<uint8_t> annexb;
  Extradata(hevc, length, &mp4, &annexb);
  vlm::AnnexBConverter converter;
  Check(converter.Init(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, mp4.data(),
                       static_cast<int>(mp4.size()), annexb.data(),
                       static_cast<int>(annexb.size())));
  // The rest is packets, each after a one-byte size (the last takes what remains).
  size_t pos = 1;
  while (pos < size) {
    size_t n = size - pos - 1;
    if (n > data[pos]) n = data[pos];
    ++pos;
    if (pos + n > size) n = size - pos;
    AVPacket* pkt = av_packet_alloc();
    pkt->buf = av_buffer_alloc(n > 0 ? n : 1);
    Check(pkt->buf != nullptr);
    if (n > 0) std::memcpy(pkt->buf->data, data + pos, n);
    pkt->data = pkt->buf->data;
    pkt->size = static_cast<int>(n);
    if (converter.Convert(pkt) == 0 && pkt->size > 0) {
      Check(pkt->size >= 4 && std::memcmp(pkt->data, "\0\0\0\1", 4) == 0);
    } else if (pkt->size > 0) {
      Check(false);  // a refused packet is emptied
    }
    av_packet_free(&pkt);
    pos += n;
  }
  return 0;
}
