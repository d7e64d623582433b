/*
 * Builds little-endian sensor records as byte vectors and muxes them into MP4 files through
 * libavformat as timed packets of a data stream. The Put helpers append to a buffer, Exposure and
 * Vec assemble whole records from them, and Cat joins records into one payload. Both writers keep
 * the order the muxer needs: streams, open file, header, packets, trailer. An ok flag stops the
 * later steps after the first failure, so that the cleanup at the end still runs.
 */
#include "camm_track.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace camm_test {

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12.
void PutU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutF32(Bytes& b, float f) {
  // The bits are copied, not converted: 1.0f becomes 0x3F800000 and is stored as 00 00 80 3F.
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(b, v);
}
Bytes Exposure(int32_t ns) {
  Bytes b;
  // The record is 12 bytes: a zero 16-bit word, the type, the time and a zero 32-bit word.
  PutU16(b, 0);
  PutU16(b, 1);
  PutU32(b, static_cast<uint32_t>(ns));
  PutU32(b, 0);
  return b;
}
Bytes Vec(uint16_t type, float x, float y, float z) {
  Bytes b;
  PutU16(b, 0);
  PutU16(b, type);
  PutF32(b, x);
  PutF32(b, y);
  PutF32(b, z);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A data-only MP4 with one binary-data track; pts given in milliseconds.
bool WriteTrack(const std::string& path, const std::vector<Packet>& packets) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0) return false;
  AVStream* st = avformat_new_stream(oc, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  st->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
  st->codecpar->codec_tag = MKTAG('g', 'p', 'm', 'd');
  st->time_base = AVRational{1, 1000};
  bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
            avformat_write_header(oc, nullptr) >= 0;
  for (size_t i = 0; ok && i < packets.size(); ++i) {
    AVPacket* p = av_packet_alloc();
    ok = av_new_packet(p, static_cast<int>(packets[i].data.size())) >= 0;
    if (ok && !packets[i].data.empty())
      std::memcpy(p->data, packets[i].data.data(), packets[i].data.size());
    p->pts = p->dts = packets[i].ptsMs;
    // Each packet lasts until the next one starts, so packets must come in ascending time: starts
    // of 0, 40 and 100 ms give 40, 60 and, for the last, a fixed 10.
    p->duration = i + 1 < packets.size() ? packets[i + 1].ptsMs - packets[i].ptsMs : 10;
    // avformat_write_header may replace the requested time base, so the millisecond stamps are
    // converted to the one the stream holds now.
    av_packet_rescale_ts(p, AVRational{1, 1000}, st->time_base);
    p->stream_index = 0;
    if (ok) ok = av_interleaved_write_frame(oc, p) >= 0;
    av_packet_free(&p);
  }
  if (ok) ok = av_write_trailer(oc) >= 0;
  avio_closep(&oc->pb);
  avformat_free_context(oc);
  return ok;
}


bool WriteVideoWithTrack(const std::string& video, const std::string& path,
                         const std::vector<Packet>& packets) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, video.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatContext* oc = nullptr;
  bool ok = avformat_find_stream_info(in, nullptr) >= 0 &&
            avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) >= 0;
  for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    ok = st && avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) >= 0;
    if (ok) {
      // The input container's tag may not be valid in MP4; zero lets the muxer choose one.
      st->codecpar->codec_tag = 0;
      st->time_base = in->streams[i]->time_base;
    }
  }
  AVStream* data = ok ? avformat_new_stream(oc, nullptr) : nullptr;
  ok = ok && data;
  if (ok) {
    data->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    data->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
    data->codecpar->codec_tag = MKTAG('g', 'p', 'm', 'd');
    data->time_base = AVRational{1, 1000};
    ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(oc, nullptr) >= 0;
  }
  AVPacket* p = av_packet_alloc();
  while (ok && av_read_frame(in, p) >= 0) {
    const int index = p->stream_index;
    // Output streams were created in input order, so one index names the same stream on both
    // sides; the data stream comes after them.
    av_packet_rescale_ts(p, in->streams[index]->time_base, oc->streams[index]->time_base);
    ok = av_interleaved_write_frame(oc, p) >= 0;
    av_packet_unref(p);
  }
  for (size_t i = 0; ok && i < packets.size(); ++i) {
    ok = av_new_packet(p, static_cast<int>(packets[i].data.size())) >= 0;
    if (ok && !packets[i].data.empty())
      std::memcpy(p->data, packets[i].data.data(), packets[i].data.size());
    p->pts = p->dts = packets[i].ptsMs;
    p->duration = i + 1 < packets.size() ? packets[i + 1].ptsMs - packets[i].ptsMs : 10;
    av_packet_rescale_ts(p, AVRational{1, 1000}, data->time_base);
    p->stream_index = data->index;
    if (ok) ok = av_interleaved_write_frame(oc, p) >= 0;
    // A successful write has already taken the packet's reference and left p blank; this releases
    // the payload in the other cases, so p can be reused.
    av_packet_unref(p);
  }
  av_packet_free(&p);
  if (ok) ok = av_write_trailer(oc) >= 0;
  if (oc) {
    // Freeing the context does not close the file, so pb is closed first. oc is still null if
    // probing the input failed.
    if (oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
  avformat_close_input(&in);
  return ok;
}

}  // namespace camm_test
