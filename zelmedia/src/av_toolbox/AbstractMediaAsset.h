// The interface through which both programs read a media asset sample by sample, and the
// snapshot of one stream that an opened asset hands out as a track.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MediaPosition.h"
#include "MediaSample.h"
#include "iosource/CommonDef.h"
#include "iosource/media_error.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace vlm {

// One stream of an opened container, copied out of FFmpeg's AVStream.
struct MediaAssetTrack {
  explicit MediaAssetTrack(const AVStream* stream);
  ~MediaAssetTrack();
  MediaAssetTrack(const MediaAssetTrack&) = delete;
  MediaAssetTrack& operator=(const MediaAssetTrack&) = delete;

  int32_t media_type = AVMEDIA_TYPE_UNKNOWN;
  int32_t stream_index = -1;
  int32_t width = 0;
  int32_t height = 0;
  AVRational time_base{0, 1};
  int64_t duration = 0;  // in time_base units
  int32_t codec_id = AV_CODEC_ID_NONE;
  AVRational frame_rate{0, 1};
  std::vector<uint8_t> extradata;
  int32_t format = -1;  // pixel or sample format
  int32_t sample_rate = 0;
  uint64_t channel_layout = 0;  // the mask of a native-order layout, else 0
  int32_t bits_per_coded_sample = 0;
  int32_t channels = 0;
  AVCodecParameters* codecpar = nullptr;  // owned copy
  double rotation = 0.0;                  // degrees, from the "rotate" metadata entry
  int64_t frame_count = 0;
  bool has_spherical_mapping = false;
  int32_t projection = 0;
  bool has_stereo3d = false;
  int32_t stereo3d_type = 0;
  std::vector<int64_t> keyframe_timestamps;  // video: the key-frame index entries, in order
  int32_t color_range = 0;
  int32_t color_space = 2;
  int32_t color_primaries = 2;
  int32_t color_trc = 2;
  int64_t bit_rate = 0;
  int32_t profile = 0;
  int32_t level = 0;
  bool spatial_audio = false;
  double keyframe_interval_ms = -1.0;  // mean of the first four key-frame intervals
  int64_t first_dts = AV_NOPTS_VALUE;
  int64_t start_time = AV_NOPTS_VALUE;
  std::map<std::string, std::string> metadata;
};

// A stream's FFmpeg index as one array (FFmpeg keeps it contiguous, in timestamp order).
struct StreamIndexEntries {
  const AVIndexEntry* entries = nullptr;
  int count = 0;
};
StreamIndexEntries GetStreamIndexEntries(const AVStream* stream);

// The first stream of the container whose codec type is video and which has index entries.
AVStream* FirstIndexedVideoStream(const AVFormatContext* format);

using MediaAssetTrackList = std::vector<std::shared_ptr<MediaAssetTrack>>;

// The position of one packet: a stream and a pts in that stream's time base.
struct PacketTimeEntry {
  int32_t stream_index = -1;      // -1: none
  int64_t pts = AV_NOPTS_VALUE;   // AV_NOPTS_VALUE: none
  bool IsValid() const { return stream_index >= 0 && pts != AV_NOPTS_VALUE; }
};

// What a read-ahead asset has buffered; plain assets have none.
struct AssetIOState {
  int64_t buffered_bytes = 0;
  int64_t buffer_limit = 0;
  int64_t bit_rate = 0;
  double buffered_duration_ms = -1.0;
  bool end_reached = false;
};

// Errors are empty on success. Interrupt and DisposeUnderlyingResource may come from any
// thread; everything else from one reading thread at a time.
class AbstractMediaAsset {
 public:
  virtual ~AbstractMediaAsset() = default;
  virtual std::shared_ptr<Error> Load() = 0;
  virtual void SetIOSourceParam(const IOSourceParam& param) = 0;
  virtual void SetFastParse(bool fast_parse) = 0;
  virtual void SetEnableMjpegDemuxer(bool enable) = 0;
  virtual const MediaAssetTrackList& Tracks() const = 0;
  virtual std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out) = 0;
  // timestamp: in that stream's time base, on the clip's timeline; flags: FFmpeg's seek flags.
  virtual std::shared_ptr<Error> Seek(int stream_index, int64_t timestamp, int flags) = 0;
  virtual std::string GetUrl() = 0;
  virtual void FlushIO() = 0;
  virtual void Interrupt() = 0;
  virtual void DisposeUnderlyingResource() = 0;
  // The player's: the pts of the first video key frame after pts (video time base), or
  // AV_NOPTS_VALUE.
  virtual int64_t GetNextKeyframePts(int64_t pts);
  virtual std::shared_ptr<std::vector<FrameTimeEntity>> GetFullVideoPtsList() = 0;
  virtual double GetDurationMs() = 0;
  // The player's: the read-ahead state; empty for a plain asset.
  virtual std::optional<AssetIOState> GetIOState();
  // media_type: FFmpeg's AVMediaType (0 video, 1 audio, 2 data).
  virtual MediaAssetTrackList TracksOfType(int media_type);
  virtual std::shared_ptr<MediaAssetTrack> FirstTrackOfType(int media_type);
};

}  // namespace vlm
