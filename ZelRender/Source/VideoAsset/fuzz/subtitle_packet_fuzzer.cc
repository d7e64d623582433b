// The first-generation offset read from a video's first subtitle packet: the input becomes that
// packet of a mov_text track in an MP4 muxed in-process, then the asset parses the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Source/VideoAsset/VideoAsset.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

bool WriteClip(const std::string& path, const uint8_t* data, size_t size) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mp4", path.c_str()) < 0 || !out) return false;
  bool ok = false;
  AVStream* stream = avformat_new_stream(out, nullptr);
  AVPacket* packet = av_packet_alloc();
  if (stream != nullptr && packet != nullptr) {
    stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    stream->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    stream->time_base = AVRational{1, 1000};
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0) {
      if (avformat_write_header(out, nullptr) >= 0 &&
          av_new_packet(packet, static_cast<int>(size)) == 0) {
        if (size > 0) std::memcpy(packet->data, data, size);
        packet->stream_index = stream->index;
        packet->pts = packet->dts = 0;
        packet->duration = 1000;
        ok = av_interleaved_write_frame(out, packet) >= 0 && av_write_trailer(out) >= 0;
      }
      avio_closep(&out->pb);
    }
  }
  av_packet_free(&packet);
  avformat_free_context(out);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  av_log_set_level(AV_LOG_QUIET);
  static const std::string path = "/tmp/subtitle_packet_fuzz_" + std::to_string(getpid()) + ".mp4";
  if (!WriteClip(path, data, size)) {
    std::remove(path.c_str());
    return 0;
  }
  zelrender::VideoAsset asset(path, -2147483648LL);
  asset.Parse(zelrender::MetadataOption::MediaMetadata);
  zelrender::AssetInfo info;
  asset.GetAssetInfo(info);
  asset.GetOffset();
  asset.CaptureCamera();
  std::remove(path.c_str());
  return 0;
}
