// The one class the rest of the system demuxes a URL through. It starts with the FFmpeg
// demuxer and, when format detection finds a bare JPEG sequence and the MJPEG demuxer is
// enabled, swaps in the MJPEG demuxer over the same source. Everything else is forwarded.
// Called from one thread at a time, except Interrupt, which may come from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "av_toolbox/av_demuxer.h"
#include "av_toolbox/packet_util.h"
#include "iosource/CommonDef.h"
#include "iosource/io_source.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vlm {

class Demuxer {
 public:
  // data_length: byte length of the media data; 0 or less means up to the end of the source.
  Demuxer(const std::string& url, int64_t data_length);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Copied, and passed on to the current implementation at once.
  void SetIOSourceParam(const IOSourceParam& param);
  void set_fast_parse(bool fast_parse);
  // Takes effect for the next Open.
  void set_enable_mjpeg_demuxer(bool enable);
  void DisposeUnderlyingResource();

  // 0 or a negative FFmpeg error. A non-seekable source holding JPEG data cannot be re-read
  // by the MJPEG demuxer: AVERROR(EIO) when the switch is enabled.
  int Open(std::map<std::string, std::string>* options, const std::shared_ptr<IOSource>& source);
  void Close();

  AVStream* video_stream();
  AVStream* data_stream();
  std::map<std::string, std::string> read_all_metadata();
  AVStream* StreamAtIndex(unsigned index);
  int64_t video_duration();
  int64_t bitrate();
  void Interrupt();
  int Seek(int stream_index, int64_t timestamp, int flags);
  void FlushIO();
  unsigned nb_streams();
  int NextPacket(std::shared_ptr<ZelPacket>& out);

  // The current implementation (an AVDemuxer, or the MJPEG demuxer after the switch).
  std::shared_ptr<IDemuxer> demuxer() const;

 private:
  // Interrupt may come from another thread while Open swaps the implementation.
  mutable std::mutex mutex_;
  bool interrupted_ = false;
  std::shared_ptr<IDemuxer> demuxer_;
  std::string url_;
  int64_t data_length_ = 0;
  bool fast_parse_ = false;
  bool enable_mjpeg_demuxer_ = false;
  IOSourceParam param_;
};

}  // namespace vlm
