// Arbitrary bytes as key-5 extradata and as packets to the H.264, HEVC and MJPEG decoders, with
// and without the hardware-first watch. Byte 0 picks the codec and the watch, byte 1 the
// extradata length; the rest is packets, each led by a two-byte length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clips/FFmpegDecoder.h"
#include "av_toolbox/packet_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_E + 1;
    return true;
  }();
  (void)quiet;
  if (size < 2 || size > 1 << 16) return 0;
  static const AVCodecID kCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MJPEG};
  const AVCodecID codec = kCodecs[(data[0] & 0x7F) % 3];
  const bool hardware = (data[0] & 0x80) != 0;
  size_t at = 2;
  const size_t extradata_size = std::min<size_t>(data[1], size - at);
  vlm::OutputSettings settings;
  settings[vlm::OutputSettingKey::kCodecID] = codec;
  settings[vlm::OutputSettingKey::kEnableVideoHwaccel] = hardware;
  settings[vlm::OutputSettingKey::kThreads] = 1;
  if (extradata_size > 0) {
    settings[vlm::OutputSettingKey::kExtradata] =
        vlm::Extradata{data + at, static_cast<int>(extradata_size)};
  }
  at += extradata_size;
  vlm::FFmpegDecoder decoder;
  if (decoder.Open(settings)) return 0;
  int64_t pts = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>((data[at] << 8) | data[at + 1], size - at - 2);
    at += 2;
    std::shared_ptr<AVPacket> pkt(vlm::NewPacketFromBuf(data + at, static_cast<int>(length), pts,
                                                        pts, pts == 0, 0));
    at += length;
    ++pts;
    std::vector<std::shared_ptr<vlm::MediaSample>> out;
    decoder.DecodePacket(pkt, out);
  }
  for (int i = 0; i < 64; ++i) {
    std::shared_ptr<vlm::MediaSample> sample;
    if (decoder.SendEOF(sample) || !sample) break;
  }
  return 0;
}
