// A segment playlist read as one continuous clip. One demuxer per segment, opened when reading
// reaches it; packets beyond a segment's duration are dropped, timestamps rewritten onto the
// clip's timeline, and look-ahead values attached to video samples. Remote segments keep at
// most two connections (current and next); the next one may be opened early on a background
// thread when preloading is on.
//
// Threads: the reading thread runs every operation; Interrupt and DisposeUnderlyingResource
// may come from any thread (FlushIO flushes the demuxers the reader uses, so it belongs to the
// reading thread); each background open has its own detached thread that holds nothing of
// the asset but its load record.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AbstractMediaAsset.h"
#include "EmPlaylist.h"
#include "demuxer.h"
#include "iosource/CommonDef.h"
#include "iosource/media_error.h"

namespace vlm {

extern const char kMediaAssetErrorDomain[];  // prefix + ".kfx.MediaAsset"
constexpr int kMediaAssetErrorLoadInterrupted = -57030003;
constexpr int kMediaAssetErrorInvalidSegment = -57012002;
// The segmented asset's own errors in the player's build.
extern const char kAssetErrorDomain[];  // prefix + ".kfx.Asset"
constexpr int kAssetErrorLoadInterrupted = -11001;
constexpr int kAssetErrorInvalidSegment = -11003;

class EmuAsset {
 public:
  // Runs `work` somewhere other than the calling thread, without waiting for it; may throw
  // when it cannot (as std::thread's constructor does).
  using BackgroundStarter = std::function<void(std::function<void()> work)>;

  // url must be a playlist (CheckEmuJsonType not 0): a failed check otherwise.
  EmuAsset(const std::string& url, int64_t data_length);
  virtual ~EmuAsset();
  EmuAsset(const EmuAsset&) = delete;
  EmuAsset& operator=(const EmuAsset&) = delete;

  std::shared_ptr<Error> Load();
  std::shared_ptr<Error> Load(const std::shared_ptr<EmPlaylist>& playlist);
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>& out);
  std::shared_ptr<Error> Seek(int stream_index, int64_t timestamp, int flags);

  void SetIOSourceParam(const IOSourceParam& param) { io_param_ = param; }
  void SetFastParse(bool fast_parse);
  void SetEnableMjpegDemuxer(bool enable);
  // Opens the next remote segment on a background thread shortly before the current ends.
  void EnableRemoteSegmentPreload(bool enable) { preload_remote_segments_ = enable; }
  // How background opens are started; a new detached thread by default.
  void SetBackgroundStarter(BackgroundStarter starter) { starter_ = std::move(starter); }

  const MediaAssetTrackList& Tracks() const { return tracks_; }
  int64_t GetBitrate() const { return bitrate_; }
  double GetDurationMs() const;
  std::map<std::string, std::string> ReadAllMetaData();
  const std::string& GetUrl() const { return url_; }
  int CurrentSegment() const { return current_segment_; }

  void Interrupt();
  void FlushIO();
  void DisposeUnderlyingResource();
  std::shared_ptr<std::vector<FrameTimeEntity>> GetFullVideoPtsList();
  std::shared_ptr<std::vector<FrameTimeEntity>> GetKeyframePtsList() const {
    return keyframe_pts_list_;
  }

  // The player's key-frame look-ups across segments. pts is in the asset's video time base;
  // AV_NOPTS_VALUE when there is no later key frame.
  int64_t GetNextKeyframePts(int64_t pts);
  // The key frame at or before entry to seek to (loading its segment, without the mutex
  // held), or (-1, AV_NOPTS_VALUE).
  PacketTimeEntry FindSeekableTimeBackward(const PacketTimeEntry& entry);

 private:
  struct SegmentSlot {
    std::string url;
    std::shared_ptr<Demuxer> demuxer;
    MediaAssetTrackList tracks;
    std::future<int> open_result;  // of a background open
    int32_t next_packet_hint = -1;
  };
  struct LastPacket {
    int32_t segment_index = -1;
    int64_t clip_timestamp = INT64_MIN;
    double src_time_ms = -1.0;
  };
  enum PacketDecision { kDrop = -1, kKeep = 0, kSegmentEnded = 1 };

  std::shared_ptr<Error> NextSampleInternal(std::shared_ptr<MediaSample>& out);
  std::shared_ptr<Error> LoadSegment(int index, bool async);
  std::shared_ptr<Error> StartBackgroundOpen(int index, const std::shared_ptr<SegmentSlot>& load);
  std::shared_ptr<Demuxer> CreateDemuxer(int index);
  void CloseSegmentConnection(int index);
  void AttachLoadedDemuxer(int index, const std::shared_ptr<Demuxer>& demuxer,
                           const MediaAssetTrackList& tracks);
  std::shared_ptr<Error> ResetSegmentReadPosition(int index);
  std::shared_ptr<Error> SeekToSegment(int stream_index, int64_t timestamp, int flags);
  std::shared_ptr<Error> GotoNextSegment();
  int ProcessPacket(int segment, const std::shared_ptr<ZelPacket>& packet);
  void SetNextVideoTimestamp(AVStream* video, const std::shared_ptr<ZelPacket>& packet,
                             int segment, MediaSampleMeta& meta);
  void SetVideoMetaKeyframes(const std::shared_ptr<ZelPacket>& packet, int segment,
                             MediaSampleMeta& meta);
  void PickVideoStreamPts(int segment, AVStream* video);
  std::shared_ptr<Demuxer> SlotDemuxer(int index);
  void ResetLastPackets();
  bool IsLastSegment(int index) const;
  // Opens a load record's demuxer and snapshots its streams; 0 or the demuxer's error.
  static int OpenLoad(SegmentSlot& load);

  std::string url_;
  bool interrupted_ = false;
  int64_t data_length_ = 0;
  std::shared_ptr<EmPlaylist> emPlaylist_;
  std::vector<SegmentSlot> demuxers_;
  std::map<int, std::shared_ptr<SegmentSlot>> pending_loads_;
  bool preload_remote_segments_ = false;
  std::mutex mutex_;
  int32_t current_segment_ = 0;
  IOSourceParam io_param_;
  bool fast_parse_set_ = false;
  bool fast_parse_ = false;
  bool mjpeg_set_ = false;
  bool enable_mjpeg_ = false;
  MediaAssetTrackList tracks_;
  std::vector<LastPacket> last_packets_;
  int32_t video_stream_index_ = -1;
  int32_t audio_stream_index_ = -1;
  std::shared_ptr<std::vector<FrameTimeEntity>> full_pts_list_;
  std::shared_ptr<std::vector<FrameTimeEntity>> keyframe_pts_list_;
  AVRational video_time_base_{1, 1};
  AVRational audio_time_base_{1, 1};
  int64_t bitrate_ = 0;
  BackgroundStarter starter_;
  // Ends a remote playlist fetch of Load when Interrupt comes.
  std::shared_ptr<FetchCanceller> fetch_canceller_ = std::make_shared<FetchCanceller>();
};

}  // namespace vlm
