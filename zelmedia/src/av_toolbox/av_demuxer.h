// The media library's demuxer interface and its FFmpeg implementation: opens a URL or a byte
// source, exposes streams and metadata, and hands out packets (H.264/HEVC in Annex B form).
// Open, NextPacket, Seek, FlushIO and Close run on one thread at a time; Interrupt may come
// from any thread and stays in force.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bsf_filter.h"
#include "iosource/CommonDef.h"
#include "iosource/io_source.h"
#include "packet_util.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

namespace vlm {

class IDemuxer {
 public:
  virtual ~IDemuxer() = default;
  virtual int Open(std::map<std::string, std::string>* options,
                   const std::shared_ptr<IOSource>& source) = 0;
  virtual std::string url() = 0;
  virtual void EnableBuffering(int bufferSize, int backSize) = 0;
  virtual void EnableDisposeUnderlyingResource(bool enable) = 0;
  virtual void SetIOSourceParam(const IOSourceParam& param) = 0;
  virtual void DisposeUnderlyingResource() = 0;
  virtual IOSourceState GetIOSourceState() = 0;
  virtual void set_fast_parse(bool fast) = 0;
  virtual AVFormatContext* fmt_ctx() = 0;
  virtual AVStream* video_stream() = 0;
  virtual AVStream* audio_stream() = 0;
  virtual AVStream* data_stream() = 0;
  virtual bool read_metadata(const std::string& key, std::string* value) = 0;
  virtual std::map<std::string, std::string> read_all_metadata() = 0;
  virtual AVStream* StreamAtIndex(unsigned index) = 0;
  virtual AVStream* StreamOfType(AVMediaType type) = 0;
  virtual int64_t video_duration() = 0;
  virtual int64_t audio_duration() = 0;
  virtual int64_t duration() = 0;
  virtual int64_t bitrate() = 0;
  virtual int video_stream_index() = 0;
  virtual int audio_stream_index() = 0;
  virtual int subtitle_stream_index() = 0;
  virtual int data_stream_index() = 0;
  virtual bool has_sphere_mapping_data() = 0;
  virtual bool has_stereo3d_data() = 0;
  virtual bool get_sphere_mapping_data(AVSphericalProjection* projection) = 0;
  virtual bool get_stereo3d_type(AVStereo3DType* type) = 0;
  virtual unsigned nb_streams() = 0;
  virtual int NextPacket(std::shared_ptr<ZelPacket>& out) = 0;
  virtual int Seek(int stream_index, int64_t timestamp, int flags) = 0;
  virtual void Interrupt() = 0;
  virtual void FlushIO() = 0;
  virtual void Close() = 0;
};

// FFmpeg's read callback over the IOSource that `opaque` points to; 0 becomes AVERROR_EOF.
int IOSourceReadWrap(void* opaque, uint8_t* buf, int size);

// What both demuxers do the same way.
// A read-only FFmpeg IO context over `source` (32768-byte buffer; seekable when it is).
AVIOContext* NewIOSourceContext(IOSource* source);
// Frees a context made by NewIOSourceContext, with its buffer; null is ignored.
void FreeIOSourceContext(AVIOContext** context);
// With fast_parse, MP4 probing opens only the listed non-video decoders.
void ApplyFastParseRule(AVFormatContext* ctx, bool fast_parse);
// The container's metadata (exact key match); false / empty when ctx is null.
bool ReadFormatMetadata(const AVFormatContext* ctx, const std::string& key, std::string* value);
std::map<std::string, std::string> ReadAllFormatMetadata(const AVFormatContext* ctx);
// The stream's duration in milliseconds; -1 for no stream or a negative duration.
int64_t StreamDurationMs(const AVStream* stream);
// The caller's options, then "framerate" as std::to_string writes it; a failed allocation is a
// check failure.
AVDictionary* DemuxOptions(const std::map<std::string, std::string>* options, double framerate);
// av_dict_set that treats a failed allocation as a check failure.
void SetOption(AVDictionary** dict, const char* key, const char* value);
// The "network_id" option when the param sets one.
void SetNetworkIdOption(AVDictionary** dict, const IOSourceParam& param);
bool HasNetworkId(const IOSourceParam& param);

class AVDemuxer : public IDemuxer {
 public:
  explicit AVDemuxer(const std::string& url);
  ~AVDemuxer() override;
  AVDemuxer(const AVDemuxer&) = delete;
  AVDemuxer& operator=(const AVDemuxer&) = delete;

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
  AVStream* video_stream() override { return StreamAt(video_index_); }
  AVStream* audio_stream() override { return StreamAt(audio_index_); }
  AVStream* data_stream() override { return StreamAt(data_index_); }
  bool read_metadata(const std::string& key, std::string* value) override;
  std::map<std::string, std::string> read_all_metadata() override;
  AVStream* StreamAtIndex(unsigned index) override;
  AVStream* StreamOfType(AVMediaType type) override;
  int64_t video_duration() override { return StreamDurationMs(video_stream()); }
  int64_t audio_duration() override { return StreamDurationMs(audio_stream()); }
  int64_t duration() override;
  int64_t bitrate() override;
  int video_stream_index() override { return video_index_; }
  int audio_stream_index() override { return audio_index_; }
  int subtitle_stream_index() override { return subtitle_index_; }
  int data_stream_index() override { return data_index_; }
  bool has_sphere_mapping_data() override { return get_sphere_mapping_data(nullptr); }
  bool has_stereo3d_data() override { return get_stereo3d_type(nullptr); }
  bool get_sphere_mapping_data(AVSphericalProjection* projection) override;
  bool get_stereo3d_type(AVStereo3DType* type) override;
  unsigned nb_streams() override { return fmt_ctx_ ? fmt_ctx_->nb_streams : 0; }
  int NextPacket(std::shared_ptr<ZelPacket>& out) override;
  int Seek(int stream_index, int64_t timestamp, int flags) override;
  void Interrupt() override;
  void FlushIO() override;
  void Close() override;

  int ReadNextPacket(std::shared_ptr<ZelPacket>& out);

  // The option dictionary Open hands to FFmpeg (caller frees it with av_dict_free).
  AVDictionary* BuildOpenOptions(const std::map<std::string, std::string>* options) const;

 private:
  class ProbeCacheSession;

  AVStream* StreamAt(int index) const;
  // The steps of Open, in order; each returns 0 or an FFmpeg error.
  void AllocFormatContext();
  int AttachSource(const std::shared_ptr<IOSource>& source, ProbeCacheSession& session);
  int OpenInput(AVDictionary** dict);
  void ProbeStreams(ProbeCacheSession& session);
  int OpenAnnexBFilter();
  void ApplyStreamFixups();

  double framerate_ = 30.0;
  bool fast_parse_ = false;
  bool closed_ = false;
  bool eof_logged_ = false;
  std::atomic<bool> interrupted_{false};
  int32_t video_index_ = -1;
  int32_t audio_index_ = -1;
  int32_t data_index_ = -1;
  int32_t subtitle_index_ = -1;
  std::string url_;
  AVFormatContext* fmt_ctx_ = nullptr;
  std::shared_ptr<BSFFilter> bsf_;
  std::shared_ptr<IOSource> io_source_;
  std::mutex io_mutex_;
  std::shared_ptr<ZelPacket> read_pkt_;  // scratch packet of ReadNextPacket
  bool synth_timestamps_ = false;
  int64_t video_packet_count_ = 0;
  IOSourceParam param_;
};

}  // namespace vlm
