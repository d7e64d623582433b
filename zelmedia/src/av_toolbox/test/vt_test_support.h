// Fixtures of the VideoToolbox codec tests: clips encoded at test time, read into Annex B
// packets as the decoders receive them, and a capture of FFmpeg's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace vlm {
namespace test {

// One packet as the bitstream filter hands it out; its times are in units of Clip::time_base.
struct ClipPacket {
  std::vector<uint8_t> bytes;
  int64_t pts = AV_NOPTS_VALUE;
  int64_t dts = AV_NOPTS_VALUE;
  int64_t duration = 0;
  bool key = false;
};

struct Clip {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  AVRational time_base{1, 1};
  std::vector<uint8_t> extradata;  // Annex B after the bitstream filter
  std::vector<ClipPacket> packets;
  // ReadClip reports a failure only through a clip without packets, so tests check this before
  // they use the other fields.
  bool ok() const { return !packets.empty(); }
};

// The video of a media file, through "h264_mp4toannexb" / "hevc_mp4toannexb" when `annexb`.
inline Clip ReadClip(const std::string& path, bool annexb = true) {
  Clip clip;
  if (path.empty()) return clip;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return clip;
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    avformat_close_input(&format);
    return clip;
  }
  AVStream* stream = format->streams[index];
  clip.codec = stream->codecpar->codec_id;
  clip.width = stream->codecpar->width;
  clip.height = stream->codecpar->height;
  clip.time_base = stream->time_base;
  AVBSFContext* bsf = nullptr;
  const char* filter = clip.codec == AV_CODEC_ID_H264   ? "h264_mp4toannexb"
                       : clip.codec == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb"
                                                        : "null";
  // The null filter passes data through, so extradata and packets keep the form they have in the
  // container.
  if (!annexb) filter = "null";
  av_bsf_alloc(av_bsf_get_by_name(filter), &bsf);
  // The input parameters and the time base have to be set before av_bsf_init, which fills par_out
  // from them. That is why the extradata is read only after it.
  avcodec_parameters_copy(bsf->par_in, stream->codecpar);
  bsf->time_base_in = stream->time_base;
  av_bsf_init(bsf);
  clip.extradata.assign(bsf->par_out->extradata,
                        bsf->par_out->extradata + bsf->par_out->extradata_size);
  AVPacket* pkt = av_packet_alloc();
  // One packet sent may yield none or several, so this receives until the filter wants more input
  // or has ended. It can reuse `pkt` because a successful send moves the reference out and leaves
  // the packet blank.
  auto drain = [&] {
    while (av_bsf_receive_packet(bsf, pkt) == 0) {
      ClipPacket p;
      p.bytes.assign(pkt->data, pkt->data + pkt->size);
      p.pts = pkt->pts;
      p.dts = pkt->dts;
      p.duration = pkt->duration;
      p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      clip.packets.push_back(std::move(p));
      av_packet_unref(pkt);
    }
  };
  while (av_read_frame(format, pkt) >= 0) {
    if (pkt->stream_index == index) {
      av_bsf_send_packet(bsf, pkt);
      drain();
    }
    // Needed for packets of other streams; one that was sent is already blank here.
    av_packet_unref(pkt);
  }
  // A null packet signals the end, which makes the filter release what it still holds.
  av_bsf_send_packet(bsf, nullptr);
  drain();
  av_packet_free(&pkt);
  av_bsf_free(&bsf);
  avformat_close_input(&format);
  return clip;
}

// An encoded clip, made once per test program. `encoder` are the ffmpeg arguments after the
// test source (codec and its options).
inline std::string MakeClip(const std::string& name, const std::vector<std::string>& encoder,
                            const std::string& size = "192x112", const std::string& frames = "40") {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25",
                                   "-frames:v", frames, "-pix_fmt", "yuv420p"};
  // Appended after the defaults, because ffmpeg takes the last value of a repeated option: a
  // -pix_fmt in `encoder` replaces yuv420p. Tests that share a clip name pass equivalent codec
  // options; another encoding needs another name.
  args.insert(args.end(), encoder.begin(), encoder.end());
  return MediaFixtures::Get().Make(name, args);
}

// Everything FFmpeg logs (through av_log) while it lives, formatted.
class AvLogCapture {
 public:
  // The instance is set before the callback is installed, so the first message already finds it.
  // The log callback is global to the process, so only one capture may live at a time.
  AvLogCapture() {
    Instance() = this;
    previous_level_ = av_log_get_level();
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(&AvLogCapture::Callback);
  }
  ~AvLogCapture() {
    // The default callback goes back in before the instance is cleared. A message that still
    // reaches Callback afterwards finds null and is dropped.
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(previous_level_);
    Instance() = nullptr;
  }
  // Returns a copy made under the lock, since codec threads may log while a test reads.
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  size_t Count(const std::string& needle) { return CountOf(text(), needle); }

 private:
  static AvLogCapture*& Instance() {
    static AvLogCapture* instance = nullptr;
    return instance;
  }
  static void Callback(void*, int level, const char* format, va_list args) {
    AvLogCapture* self = Instance();
    // FFmpeg leaves filtering by level to the callback, so messages more detailed than debug are
    // dropped here.
    if (self == nullptr || level > AV_LOG_DEBUG) return;
    // A longer message is cut to 1023 characters, so a test cannot count text beyond that.
    // Formatting into a local buffer keeps the lock short.
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_ += line;
  }
  std::mutex mutex_;
  std::string text_;
  int previous_level_ = AV_LOG_INFO;
};

}  // namespace test
}  // namespace vlm
