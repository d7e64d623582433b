/*
 * Reads one media source through a single demuxer, or hands nearly every call to an EmuAsset when
 * the url is a playlist. Load opens the demuxer and builds the tracks; after that NextSample turns
 * packets into samples, giving video ones look-ahead values taken from the stream index and the
 * track's key-frame list. Seek drops the search hints that successive reads share. The mutex
 * covers replacing the demuxer and the interrupted flag, while NextSample and Seek use the demuxer
 * without it, so they belong on the thread that runs Load.
 */
#include "MediaAsset.h"

#include "iosource/media_build.h"
#include "iosource/performance_tracking.h"
#include "kerfabase/string_util.h"
#include "logging/llog.h"
#include "video_parser.h"

namespace vlm {
namespace {

// How far past the current packet a key frame may lie and still be reported in the sample's
// metadata.
constexpr double kKeyframeLookAheadMs = 5000.0;

std::shared_ptr<Error> NotLoaded() { return NewAVError(AVERROR(EINVAL), "not loaded"); }

// Multiplies ticks by seconds per tick: 180000 ticks at 1/90000 give 2000 ms.
double DurationMs(const MediaAssetTrack& track) {
  return static_cast<double>(track.duration) * av_q2d(track.time_base) * 1000.0;
}

}  // namespace

MediaAsset::MediaAsset(const std::string& url, int64_t data_length,
                       std::shared_ptr<FetchCanceller> canceller)
    : url_(url), data_length_(data_length) {
  // The player's form has no URI object, so it never reads a playlist here.
  if (!IsPlayerBuild()) uri_ = std::make_shared<AUri>(url, data_length, std::move(canceller));
  // The choice between the two modes is made once, here. EmuAsset requires a url for which this
  // same check is not 0, so the condition must stay in step with its constructor.
  if (CheckEmuJsonType(url) != 0) emu_asset_ = std::make_shared<EmuAsset>(url, data_length);
}

MediaAsset::~MediaAsset() = default;

// Without a playlist the value is only stored; Load passes it to the demuxer it creates, so a
// change made after Load does not reach the demuxer already open.
void MediaAsset::SetIOSourceParam(const IOSourceParam& param) {
  if (emu_asset_) return emu_asset_->SetIOSourceParam(param);
  io_param_ = param;
}

void MediaAsset::SetFastParse(bool fast_parse) {
  if (emu_asset_) return emu_asset_->SetFastParse(fast_parse);
  // Records that a choice was made, so that Load leaves the demuxer's own default alone when this
  // setter was not called.
  fast_parse_set_ = true;
  fast_parse_ = fast_parse;
}

void MediaAsset::SetEnableMjpegDemuxer(bool enable) {
  if (emu_asset_) return emu_asset_->SetEnableMjpegDemuxer(enable);
  mjpeg_set_ = true;
  enable_mjpeg_ = enable;
}

// Has no effect on a single source, which has no next segment to open.
void MediaAsset::EnableRemoteSegmentPreload(bool enable) {
  if (emu_asset_) emu_asset_->EnableRemoteSegmentPreload(enable);
}

bool MediaAsset::IsRemote() const {
  if (uri_) return uri_->IsRemote();
  return kerfa::StringStartsWithIgnoreCase(url_, "http://") ||
         kerfa::StringStartsWithIgnoreCase(url_, "https://");
}

const MediaAssetTrackList& MediaAsset::Tracks() const {
  return emu_asset_ ? emu_asset_->Tracks() : tracks_;
}

std::shared_ptr<Error> MediaAsset::Load() {
  if (emu_asset_) return emu_asset_->Load();
  PerformanceTrackingObj timer("MediaAsset::Load");
  tracks_.clear();
  std::shared_ptr<Demuxer> demuxer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    demuxer_ = std::make_shared<Demuxer>(url_, data_length_);
    demuxer = demuxer_;
    // Checked under the same lock that publishes demuxer_: an earlier Interrupt is seen here, and
    // a later one finds the new demuxer and interrupts it directly.
    if (interrupted_) {
      return NewErrorWithDescription(IsPlayerBuild() ? -1 : kMediaAssetErrorLoadInterrupted,
                                     kMediaAssetErrorDomain, "load interrupted");
    }
    // Local sources get neither buffering nor a file cache; the stored parameters themselves are
    // changed, not a copy.
    if (!IsRemote()) {
      io_param_.enable_buffering = false;
      io_param_.enable_file_cache = false;
    }
    demuxer->SetIOSourceParam(io_param_);
    if (fast_parse_set_) demuxer->set_fast_parse(fast_parse_);
    if (mjpeg_set_) demuxer->set_enable_mjpeg_demuxer(enable_mjpeg_);
  }
  // Runs after the mutex is released, so that Interrupt can take it and reach the demuxer while
  // the open is still in progress. The local shared pointer keeps the demuxer alive meanwhile.
  const int result = demuxer->Open(nullptr, nullptr);
  if (result != 0) return NewAVError(result, "open demuxer");
  for (unsigned i = 0; i < demuxer->nb_streams(); ++i) {
    const AVStream* stream = demuxer->StreamAtIndex(i);
    if (stream != nullptr) tracks_.push_back(std::make_shared<MediaAssetTrack>(stream));
  }
  // Presents the source as a playlist of one segment. This has to follow the track loop, because
  // GetDurationMs reads tracks_ and would give 0 before it.
  if (!url_.empty()) {
    playlist_ = std::make_shared<EmPlaylist>(
        std::vector<EmSegment>{EmSegment(url_, GetDurationMs(), true)});
  }
  return nullptr;
}

std::shared_ptr<Error> MediaAsset::NextSample(std::shared_ptr<MediaSample>& out) {
  if (emu_asset_) return emu_asset_->NextSample(out);
  if (!demuxer_) return NotLoaded();
  std::shared_ptr<ZelPacket> packet;
  const int result = demuxer_->NextPacket(packet);
  if (result != 0) return NewAVError(result, "read packet");
  auto sample = std::make_shared<MediaSample>(packet);
  // A packet whose stream index has no track is still returned, but without positions or
  // look-ahead values.
  if (packet->stream_index >= 0 && packet->stream_index < static_cast<int>(tracks_.size())) {
    const double ms = TimestampToMs(packet->pts, tracks_[packet->stream_index]->time_base);
    if (!IsPlayerBuild()) sample->meta->pts_ms = ms;
    // The source is the only segment, hence index 0, and its clip time equals its source time.
    sample->meta->src_position = IdxTimed(0, ms);
    sample->meta->src_position.clip_time_ms = ms;
    FillVideoLookAhead(packet, *sample->meta);
  }
  out = std::move(sample);
  return nullptr;
}

void MediaAsset::FillVideoLookAhead(const std::shared_ptr<ZelPacket>& packet,
                                    MediaSampleMeta& meta) {
  AVStream* video = demuxer_->video_stream();
  if (video == nullptr || packet->stream_index != video->index) return;

  const StreamIndexEntries index = GetStreamIndexEntries(video);
  const int i =
      FastSearchNextTimestampIndex(index.entries, index.count, packet->pts, next_packet_hint_);
  // Stays empty when the search gives a negative result, and then no next time is written. A
  // result equal to the entry count is reported as INT64_MIN.
  std::optional<int64_t> next;
  if (i == index.count) {
    next = INT64_MIN;
  } else if (i >= 0 && i < index.count) {
    next = index.entries[i].timestamp;
  }
  next_packet_hint_ = i;
  // The player's form keeps only the next packet's time, in its own field.
  if (IsPlayerBuild()) {
    meta.next_video_packet_ts = next;
    return;
  }
  if (next) meta.metadata[kMetaKeyNextVideoPacketTs] = *next;

  std::shared_ptr<MediaAssetTrack> track = FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  if (!track) return;
  const std::vector<int64_t>& keyframes = track->keyframe_timestamps;
  const int count = static_cast<int>(keyframes.size());
  const int hint = keyframe_hint_;
  // Cleared up front and set again only when a key frame within the look-ahead window is found;
  // otherwise the next packet scans from the start.
  keyframe_hint_ = -1;

  int k = -1;
  // Tries the previous answer and the one after it before a full scan. With key frames 0, 100, 200
  // and hint 1, a packet at 100 rejects 100, which is not later, and takes index 2.
  if (hint >= 0 && hint < count) {
    for (int at = hint; at < count && at <= hint + 1; ++at) {
      if (keyframes[at] > packet->pts) {
        k = at;
        break;
      }
    }
  }
  if (k < 0) {
    for (int at = 0; at < count; ++at) {
      if (keyframes[at] > packet->pts) {
        k = at;
        break;
      }
    }
  }
  if (k < 0) return;

  auto within = [&](int at) {
    return TimestampDiffMs(keyframes[at], packet->pts, track->time_base) <= kKeyframeLookAheadMs;
  };
  if (within(k)) {
    std::vector<int64_t> next;
    // Collects at most three key frames. In a 1/1000 time base, a packet at 1000 with key frames
    // 0, 3000, 5000, 7000 yields 3000 and 5000, as 7000 is 6000 ms ahead.
    for (int at = k; at < count && at < k + 3 && within(at); ++at) next.push_back(keyframes[at]);
    meta.metadata[kMetaKeyNextVideoKeyframes] = std::move(next);
    keyframe_hint_ = k;
  }
  if (packet->flags & AV_PKT_FLAG_KEY) {
    // A key packet is its own current key frame; for others it is the entry just before the first
    // later one, and none is written when k is 0.
    meta.metadata[kMetaKeyCurrentVideoKeyframePts] = static_cast<int64_t>(packet->pts);
  } else if (k > 0) {
    meta.metadata[kMetaKeyCurrentVideoKeyframePts] = keyframes[k - 1];
  }
}

std::shared_ptr<Error> MediaAsset::Seek(int stream_index, int64_t timestamp, int flags) {
  if (emu_asset_) return emu_asset_->Seek(stream_index, timestamp, flags);
  if (!demuxer_) return NotLoaded();
  // Both hints assume reading goes on from the last packet. After a jump back, a stale key-frame
  // hint would still pass the "later than pts" test and skip the nearer key frames.
  next_packet_hint_ = -1;
  keyframe_hint_ = -1;
  const int result = demuxer_->Seek(stream_index, timestamp, flags);
  if (result != 0) return NewAVError(result, "seek");
  return nullptr;
}

void MediaAsset::FlushIO() {
  if (emu_asset_) return emu_asset_->FlushIO();
  std::lock_guard<std::mutex> lock(mutex_);
  if (demuxer_) demuxer_->FlushIO();
}

void MediaAsset::Interrupt() {
  if (emu_asset_) return emu_asset_->Interrupt();
  std::lock_guard<std::mutex> lock(mutex_);
  // Set even when no demuxer exists yet, so a Load that starts afterwards returns the interrupted
  // error instead of opening.
  interrupted_ = true;
  if (demuxer_) demuxer_->Interrupt();
}

void MediaAsset::DisposeUnderlyingResource() {
  if (emu_asset_) return emu_asset_->DisposeUnderlyingResource();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!demuxer_) return;
  if (std::shared_ptr<IDemuxer> inner = demuxer_->demuxer()) inner->DisposeUnderlyingResource();
}

std::shared_ptr<std::vector<FrameTimeEntity>> MediaAsset::GetFullVideoPtsList() {
  if (emu_asset_) return emu_asset_->GetFullVideoPtsList();
  // Both lists are built in one pass on the first call and then reused, also when they came out
  // empty because no indexed video stream was found.
  if (full_pts_list_) return full_pts_list_;
  if (!demuxer_) {
    LLOG(W) << "demuxer is null, should load first!";
    return nullptr;
  }
  if (IsRemote()) LLOG(V) << "read full pts list, url: " << UrlForLog(url_);
  full_pts_list_ = std::make_shared<std::vector<FrameTimeEntity>>();
  keyframe_pts_list_ = std::make_shared<std::vector<FrameTimeEntity>>();
  std::shared_ptr<IDemuxer> inner = demuxer_->demuxer();
  AVStream* video = FirstIndexedVideoStream(inner ? inner->fmt_ctx() : nullptr);
  if (video != nullptr) {
    const StreamIndexEntries index = GetStreamIndexEntries(video);
    for (int i = 0; i < index.count; ++i) {
      const double ms = TimestampToMs(index.entries[i].timestamp, video->time_base);
      const FrameTimeEntity time{0, ms, ms};
      full_pts_list_->push_back(time);
      if (index.entries[i].flags & AVINDEX_KEYFRAME) keyframe_pts_list_->push_back(time);
    }
  }
  return full_pts_list_;
}

// For a single source this is null until GetFullVideoPtsList has built the lists.
std::shared_ptr<std::vector<FrameTimeEntity>> MediaAsset::GetKeyframePtsList() const {
  return emu_asset_ ? emu_asset_->GetKeyframePtsList() : keyframe_pts_list_;
}

double MediaAsset::GetDurationMs() {
  if (emu_asset_) return emu_asset_->GetDurationMs();
  if (tracks_.empty()) return 0.0;
  std::shared_ptr<MediaAssetTrack> track = FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  // The first video track decides the duration; without one, the first track does.
  return DurationMs(track ? *track : *tracks_.front());
}

std::map<std::string, std::string> MediaAsset::ReadAllMetaData() {
  if (emu_asset_) return emu_asset_->ReadAllMetaData();
  if (!demuxer_) return {};
  return demuxer_->read_all_metadata();
}

int64_t MediaAsset::GetBitrate() const {
  if (emu_asset_) return emu_asset_->GetBitrate();
  std::lock_guard<std::mutex> lock(mutex_);
  return demuxer_ ? demuxer_->bitrate() : 0;
}

// ---- the player's key-frame look-ups

int64_t MediaAsset::GetNextKeyframePts(int64_t pts) {
  if (emu_asset_) return emu_asset_->GetNextKeyframePts(pts);
  std::shared_ptr<MediaAssetTrack> video = FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
  if (video == nullptr) return AV_NOPTS_VALUE;
  // Strictly later, so a pts exactly on a key frame gives the following one. The first match is
  // the nearest only because the list is in ascending order; pts must be in the video track's time
  // base.
  for (int64_t keyframe : video->keyframe_timestamps) {
    if (keyframe > pts) return keyframe;
  }
  return AV_NOPTS_VALUE;
}

PacketTimeEntry MediaAsset::FindSeekableTimeBackward(const PacketTimeEntry& entry) {
  if (emu_asset_) return emu_asset_->FindSeekableTimeBackward(entry);
  const PacketTimeEntry none;
  if (!demuxer_ || entry.stream_index < 0 ||
      static_cast<unsigned>(entry.stream_index) >= demuxer_->nb_streams()) {
    return none;
  }
  AVStream* stream = demuxer_->StreamAtIndex(static_cast<unsigned>(entry.stream_index));
  if (stream == nullptr || GetStreamIndexEntries(stream).count <= 0) return none;
  std::shared_ptr<IDemuxer> inner = demuxer_->demuxer();
  int64_t pts = entry.pts;
  // Key frames are looked up on the video stream even when the entry names another one. An audio
  // pts of 96000 at 1/48000 becomes 180000 at a video time base of 1/90000, and the result then
  // carries the video stream's index.
  if (AVStream* video = FirstIndexedVideoStream(inner ? inner->fmt_ctx() : nullptr)) {
    if (video != stream) {
      pts = av_rescale_q(pts, stream->time_base, video->time_base);
      stream = video;
    }
  }
  const StreamIndexEntries index = GetStreamIndexEntries(stream);
  const int k = IndexSearchTimestamp(index.entries, index.count, pts, AVSEEK_FLAG_BACKWARD);
  if (k < 0 || k >= index.count) return none;
  return PacketTimeEntry{stream->index, index.entries[k].timestamp};
}

}  // namespace vlm
