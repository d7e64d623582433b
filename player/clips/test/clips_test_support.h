// Fixtures of the player codec tests: the packets of a file's stream as a demuxer hands them
// over, decoder settings for them, frame digests in the form of `ffmpeg -f framemd5`, and the
// decode-everything loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clips/FFmpegDecoder.h"
#include "av_toolbox/packet_util.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace vlm {
namespace test {

// Carries a media file's stream through a decoder and turns the frames into comparable digests.
// ReadStream collects the packets and parameters of one stream, SettingsFor turns them into
// decoder settings, and DecodeAll feeds the packets and drains the decoder. Digests hashes the
// frames in output order, and FFmpegFrameMd5 obtains reference digests from the ffmpeg tool for
// the same path. Failures mostly surface as empty results, so a test should check that there is
// something to compare.
struct Stream {
  AVCodecID codec = AV_CODEC_ID_NONE;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  int width = 0;
  int height = 0;
  int sample_rate = 0;
  int channels = 0;
  AVRational time_base{1, 1};
  std::vector<uint8_t> extradata;
  std::vector<std::shared_ptr<AVPacket>> packets;
  bool ok() const { return !packets.empty(); }
};

// A file that cannot be opened or has no stream of this type gives a Stream without packets, so
// callers test ok(). Packet times stay in the stream's own time_base.
inline Stream ReadStream(const std::string& path, AVMediaType type = AVMEDIA_TYPE_VIDEO) {
  Stream s;
  AVFormatContext* format = nullptr;
  // avformat_open_input frees the context itself when it fails, so the early return has nothing to
  // close.
  if (path.empty() || avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return s;
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
  if (index >= 0) {
    const AVCodecParameters* par = format->streams[index]->codecpar;
    s.codec = par->codec_id;
    s.type = par->codec_type;
    s.width = par->width;
    s.height = par->height;
    s.sample_rate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    s.time_base = format->streams[index]->time_base;
    // Copied out here, because closing the input below frees the codec parameters.
    s.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(format, pkt) >= 0) {
      if (pkt->stream_index == index) {
        s.packets.push_back(NewPacketFromBuf(pkt->data, pkt->size, pkt->pts, pkt->dts,
                                             (pkt->flags & AV_PKT_FLAG_KEY) != 0, 0));
      }
      // av_read_frame hands over a new reference each time, also for streams that are skipped, so
      // it is released on every pass.
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&format);
  return s;
}

// Settings that describe the stream; `hardware` is key 1.
inline OutputSettings SettingsFor(const Stream& s, bool hardware) {
  OutputSettings settings;
  settings[OutputSettingKey::kCodecID] = s.codec;
  settings[OutputSettingKey::kEnableVideoHwaccel] = hardware;
  settings[OutputSettingKey::kPktTimebase] = s.time_base;
  // The key is left out when the stream has no extradata, so that case shows as a missing setting
  // and not as an empty buffer.
  if (!s.extradata.empty()) {
    settings[OutputSettingKey::kExtradata] =
        Extradata{s.extradata.data(), static_cast<int>(s.extradata.size())};
  }
  if (s.type == AVMEDIA_TYPE_VIDEO) {
    settings[OutputSettingKey::kWidth] = s.width;
    settings[OutputSettingKey::kHeight] = s.height;
  } else {
    settings[OutputSettingKey::kSampleRate] = s.sample_rate;
    settings[OutputSettingKey::kChannels] = s.channels;
  }
  return settings;
}

// The digest framemd5 writes for a video frame: MD5 of the pixels packed without padding.
inline std::string FrameMd5(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // Alignment 1 leaves out row padding. The copy below must use the same value, or the size would
  // not match and the digest would depend on how the frame was allocated.
  const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
  if (size <= 0) return "";
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  av_image_copy_to_buffer(bytes.data(), size, frame->data, frame->linesize, format, frame->width,
                          frame->height, 1);
  uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), size);
  // 32 digits and the terminator. Each snprintf writes two digits and a zero that the next one
  // overwrites.
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// The video digests of `ffmpeg -i path [extra] -f framemd5`.
inline std::vector<std::string> FFmpegFrameMd5(const std::string& path,
                                               const std::vector<std::string>& extra = {}) {
  TempDir dir;
  std::vector<std::string> args = {"-i", path, "-map", "0:v:0"};
  args.insert(args.end(), extra.begin(), extra.end());
  const std::string out = dir.File("frames.md5");
  args.insert(args.end(), {"-f", "framemd5", out});
  std::vector<std::string> digests;
  // An empty list means that ffmpeg failed, so comparing it with an equally empty decode would
  // prove nothing.
  if (!RunFFmpeg(args, dir.File("log"))) return digests;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // framemd5 starts its output with header lines marked '#'. In the frame lines the digest is
    // the last comma-separated field, padded with spaces.
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    std::string digest = line.substr(comma + 1);
    digest.erase(0, digest.find_first_not_of(' '));
    digests.push_back(digest);
  }
  return digests;
}

// Sends every packet, then drains; the frames in output order. Stops at the first error.
inline std::vector<std::shared_ptr<AVFrame>> DecodeAll(
    FFmpegDecoder& decoder, const std::vector<std::shared_ptr<AVPacket>>& packets,
    std::shared_ptr<Error>* error = nullptr) {
  std::vector<std::shared_ptr<AVFrame>> frames;
  // Returns a copy of the frames gathered so far, so a caller sees how far decoding came. Without
  // an error pointer, a short result is the only sign of failure.
  auto fail = [&](const std::shared_ptr<Error>& e) {
    if (error) *error = e;
    return frames;
  };
  for (const auto& pkt : packets) {
    std::vector<std::shared_ptr<MediaSample>> out;
    if (auto e = decoder.DecodePacket(pkt, out)) return fail(e);
    for (auto& sample : out) frames.push_back(sample->frame_);
  }
  // SendEOF yields at most one sample per call, and a null sample without an error means the
  // decoder is empty. The cap keeps a decoder that does not finish from hanging the test, and it
  // also limits draining to 10000 frames.
  for (int guard = 0; guard < 10000; ++guard) {
    std::shared_ptr<MediaSample> sample;
    if (auto e = decoder.SendEOF(sample)) return fail(e);
    if (!sample) break;
    frames.push_back(sample->frame_);
  }
  return frames;
}

// Keeps one entry per frame, so positions match the input; a frame whose size cannot be computed
// gives an empty string.
inline std::vector<std::string> Digests(const std::vector<std::shared_ptr<AVFrame>>& frames) {
  std::vector<std::string> digests;
  for (const auto& f : frames) digests.push_back(FrameMd5(f.get()));
  return digests;
}

// The luma rows of a frame, packed.
inline std::vector<uint8_t> Luma(const AVFrame* frame) {
  std::vector<uint8_t> rows;
  for (int y = 0; y < frame->height; ++y) {
    // Steps by linesize, which can be larger than the width because of padding, and copies width
    // bytes. This fits formats with one byte per luma sample in plane 0.
    const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    rows.insert(rows.end(), row, row + frame->width);
  }
  return rows;
}

}  // namespace test
}  // namespace vlm
