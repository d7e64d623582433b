// Demuxer for bare JPEG sequences (raw MJPEG streams, single JPEG images). FFmpeg only
// identifies the stream; the frames are indexed once by running the MJPEG parser over the
// whole byte stream, then each frame is one positioned read from a byte source, stamped from
// its frame number. The first fatal error (seek failure, short frame) is sticky.
// Called from one thread at a time, except Interrupt, which may come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "av_toolbox/av_demuxer.h"
#include "iosource/CommonDef.h"
#include "iosource/io_source.h"

namespace vlm {

class MjpegDemuxer : public IDemuxer {
 public:
  struct FrameEntry {
    int64_t pos = 0;  // byte offset from the start of the url
    int32_t size = 0;
  };

  // data_length: bytes of MJPEG data to index; 0 or less means up to the end.
  MjpegDemuxer(const std::string& url, int64_t data_length);
  ~MjpegDemuxer() override;
  MjpegDemuxer(const MjpegDemuxer&) = delete;
  MjpegDemuxer& operator=(const MjpegDemuxer&) = delete;

  static int InterruptCallback(void* opaque);

  int Open(std::map<std::string, std::string>* options,
           const std::shared_ptr<IOSource>& source) override;
  std::string url() override { return url_; }
  void EnableBuffering(int bufferSize, int backSize) override;
  void EnableDisposeUnderlyingResource(bool enable) override { param_.enable_dispose = enable; }
  void SetIOSourceParam(const IOSourceParam& param) override { param_ = param; }
  void DisposeUnderlyingResource() override;
  IOSourceState GetIOSourceState() override;
  void set_fast_parse(bool fast) override { fast_parse_ = fast; }
  AVFormatContext* fmt_ctx() override { return fmt_ctx_; }
  AVStream* video_stream() override;
  AVStream* audio_stream() override { return nullptr; }
  AVStream* data_stream() override { return nullptr; }
  bool read_metadata(const std::string& key, std::string* value) override {
    return ReadFormatMetadata(fmt_ctx_, key, value);
  }
  std::map<std::string, std::string> read_all_metadata() override {
    return ReadAllFormatMetadata(fmt_ctx_);
  }
  AVStream* StreamAtIndex(unsigned index) override {
    return index == 0 ? video_stream() : nullptr;
  }
  AVStream* StreamOfType(AVMediaType type) override {
    return type == AVMEDIA_TYPE_VIDEO ? video_stream() : nullptr;
  }
  int64_t video_duration() override { return StreamDurationMs(video_stream()); }
  int64_t audio_duration() override { return -1; }
  int64_t duration() override { return video_duration(); }
  int64_t bitrate() override { return fmt_ctx_ != nullptr ? fmt_ctx_->bit_rate : 0; }
  int video_stream_index() override { return 0; }
  int audio_stream_index() override { return AVERROR_STREAM_NOT_FOUND; }
  int subtitle_stream_index() override { return AVERROR_STREAM_NOT_FOUND; }
  int data_stream_index() override { return AVERROR_STREAM_NOT_FOUND; }
  bool has_sphere_mapping_data() override { return false; }
  bool has_stereo3d_data() override { return false; }
  bool get_sphere_mapping_data(AVSphericalProjection*) override { return false; }
  bool get_stereo3d_type(AVStereo3DType*) override { return false; }
  unsigned nb_streams() override { return 1; }
  int NextPacket(std::shared_ptr<ZelPacket>& out) override;
  int Seek(int stream_index, int64_t timestamp, int flags) override;
  void Interrupt() override;
  void FlushIO() override {}
  void Close() override;

  // The frame index (empty before the scan).
  const std::vector<FrameEntry>& frames() const { return frames_; }

 private:
  int ScanAllFrames();
  int OpenReadIO();
  // Publishes a source under its mutex; an Interrupt that came first reaches it too.
  void Publish(std::mutex& mutex, std::shared_ptr<IOSource>& slot,
               std::shared_ptr<IOSource> source);
  std::shared_ptr<IOSource> PlainSource(bool read_partial) const;

  std::string url_;
  int64_t data_length_ = 0;
  std::shared_ptr<IOSource> caller_source_;
  AVFormatContext* fmt_ctx_ = nullptr;
  int framerate_ = 30;
  bool fast_parse_ = false;
  bool scanned_ = false;
  std::mutex scan_mutex_;
  std::shared_ptr<IOSource> scan_source_;
  std::vector<FrameEntry> frames_;
  std::mutex open_mutex_;
  std::shared_ptr<IOSource> open_source_;
  std::shared_ptr<IOSource> read_source_;
  int64_t read_pos_ = 0;
  // The read source stopped inside a frame after an error: seek before the next read.
  bool read_pos_lost_ = false;
  std::mutex read_mutex_;
  int state_ = 0;
  std::atomic<bool> interrupted_{false};
  uint64_t index_ = 0;
  bool closed_ = false;
  IOSourceParam param_;
};

}  // namespace vlm
