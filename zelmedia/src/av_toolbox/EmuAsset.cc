/*
 * Presents a segment playlist as one media file. Load obtains the playlist, opens the first valid
 * segment and derives the clip's tracks from it. NextSample pulls packets from the current
 * segment's demuxer, moves on at the segment's end and rewrites timestamps from segment to clip
 * time; Seek maps the other way. Segments are opened on demand, or on a background thread shortly
 * before a remote one runs out. Demuxers are attached and pending opens listed under mutex_, which
 * is released while an open blocks so that Interrupt can get through.
 */
#include "EmuAsset.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "iosource/media_build.h"
#include "logging/llog.h"
#include "video_parser.h"

namespace vlm {

const char kMediaAssetErrorDomain[] = VLM_ERROR_DOMAIN("MediaAsset");
const char kAssetErrorDomain[] = VLM_ERROR_DOMAIN("Asset");

namespace {

constexpr double kTimeTolerance = 1e-5;
// A remote segment with less than this left triggers the background open of the next one.
constexpr double kPreloadBeforeEndMs = 200.0;
// How far past the current packet SetVideoMetaKeyframes looks for key frames.
constexpr double kKeyframeLookAheadMs = 5000.0;

std::shared_ptr<Error> LoadInterrupted() {
  if (IsPlayerBuild()) {
    return NewErrorWithDescription(kAssetErrorLoadInterrupted, kAssetErrorDomain,
                                   "load interrupted");
  }
  return NewErrorWithDescription(kMediaAssetErrorLoadInterrupted, kMediaAssetErrorDomain,
                                 "load interrupted");
}

std::shared_ptr<Error> InvalidSegment() {
  if (IsPlayerBuild()) {
    return NewErrorWithDescription(kAssetErrorInvalidSegment, kAssetErrorDomain,
                                   "invalid segment");
  }
  return NewErrorWithDescription(kMediaAssetErrorInvalidSegment, kMediaAssetErrorDomain,
                                 "invalid segment");
}

// Nobody joins the thread and it can outlive the asset, so the work has to own what it touches or
// hold it weakly.
void StartDetachedThread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace

// The URL must have one of the playlist forms, even if a ready playlist is passed to Load later;
// otherwise the process ends. Nothing is opened before Load.
EmuAsset::EmuAsset(const std::string& url, int64_t data_length)
    : url_(url), data_length_(data_length), starter_(StartDetachedThread) {
  LCHECK(CheckEmuJsonType(url) != 0) << " url is not a emu json type, " << UrlForLog(url);
}

EmuAsset::~EmuAsset() {
  // Background opens end on their own threads; interrupting them makes that quick, and nothing
  // here waits for them.
  std::lock_guard<std::mutex> lock(mutex_);
  // Destroying the records afterwards does not wait either: their futures come from a
  // std::promise, and only those of std::async block in the destructor.
  for (auto& pending : pending_loads_) {
    if (pending.second->demuxer) pending.second->demuxer->Interrupt();
  }
}

// The extra flag notes that a value was chosen at all; without it CreateDemuxer leaves the
// demuxer's own default alone. Demuxers that exist already are not changed. SetEnableMjpegDemuxer
// works the same way.
void EmuAsset::SetFastParse(bool fast_parse) {
  fast_parse_set_ = true;
  fast_parse_ = fast_parse;
}

void EmuAsset::SetEnableMjpegDemuxer(bool enable) {
  mjpeg_set_ = true;
  enable_mjpeg_ = enable;
}

double EmuAsset::GetDurationMs() const {
  return emPlaylist_ ? emPlaylist_->TotalDurationMs() : 0.0;
}

bool EmuAsset::IsLastSegment(int index) const {
  return index == static_cast<int>(demuxers_.size()) - 1;
}

// Works once per asset: a second call after the playlist was stored ends the process, even if
// opening the first segment failed. A playlist that could not be read is not stored, so that case
// can be retried.
std::shared_ptr<Error> EmuAsset::Load() {
  LCHECK(!emPlaylist_);
  EmuJsonDeserializer reader;
  // Shares the canceller with Interrupt, which can then stop the fetch from another thread.
  reader.SetCanceller(fetch_canceller_);
  if (auto error = reader.Deserialize(url_)) return error;
  return Load(reader.playlist);
}

// The first valid segment's streams stand for the whole clip. Packets of later segments are
// matched to these tracks by stream index and converted with their time bases, so the segments
// need the same stream layout.
std::shared_ptr<Error> EmuAsset::Load(const std::shared_ptr<EmPlaylist>& playlist) {
  LCHECK(!emPlaylist_);
  LCHECK(playlist != nullptr);
  const int first = playlist->GetFirstValidSegmentIndex();
  {
    // Stored under the lock because Interrupt may walk demuxers_ at the same moment.
    std::lock_guard<std::mutex> lock(mutex_);
    emPlaylist_ = playlist;
    demuxers_.resize(playlist->SegmentCount());
    for (int i = 0; i < playlist->SegmentCount(); ++i) {
      demuxers_[i].url = playlist->GetSegment(i).url;
    }
  }
  if (auto error = LoadSegment(first, false)) return error;

  std::shared_ptr<Demuxer> demuxer = SlotDemuxer(first);
  tracks_.clear();
  for (unsigned i = 0; i < demuxer->nb_streams(); ++i) {
    const AVStream* stream = demuxer->StreamAtIndex(i);
    if (stream == nullptr) continue;
    auto track = std::make_shared<MediaAssetTrack>(stream);
    // This track describes the clip, so it gets the playlist's total duration and loses the first
    // segment's key frames and frame count. The per-segment key frames remain in the slot's own
    // track objects.
    track->duration = MsToTimestamp(playlist->TotalDurationMs(), track->time_base);
    track->keyframe_timestamps.clear();
    track->frame_count = 0;
    if (track->media_type == AVMEDIA_TYPE_VIDEO) {
      video_stream_index_ = track->stream_index;
      video_time_base_ = track->time_base;
    } else if (track->media_type == AVMEDIA_TYPE_AUDIO && !IsPlayerBuild()) {
      audio_stream_index_ = track->stream_index;
      audio_time_base_ = track->time_base;
    }
    tracks_.push_back(std::move(track));
  }
  // Sized with the tracks at once: a reader that goes on after a failed load indexes them.
  ResetLastPackets();
  if (tracks_.empty()) return NewAVError(AVERROR_INVALIDDATA, "no track found");

  // Segments with the same file base name are served by one demuxer. With the slots filled here,
  // LoadSegment opens nothing more for them, and going to the next segment amounts to a rewind of
  // the same demuxer.
  if (playlist->SameFileName()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < demuxers_.size(); ++i) {
      if (static_cast<int>(i) == first) continue;
      demuxers_[i].demuxer = demuxers_[first].demuxer;
      demuxers_[i].tracks = demuxers_[first].tracks;
    }
  }
  if (auto error = ResetSegmentReadPosition(first)) return error;
  current_segment_ = first;
  bitrate_ = demuxer->bitrate();
  return nullptr;
}

void EmuAsset::ResetLastPackets() { last_packets_.assign(tracks_.size(), LastPacket()); }

// Hands out a shared owner, so the caller can use the demuxer without the lock and it stays alive
// meanwhile.
std::shared_ptr<Demuxer> EmuAsset::SlotDemuxer(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return demuxers_[index].demuxer;
}

// Touches the given record and nothing of the asset. It can therefore run without mutex_, and on a
// background thread after the asset is gone.
int EmuAsset::OpenLoad(SegmentSlot& load) {
  const int result = load.demuxer->Open(nullptr, nullptr);
  if (result != 0) return result;
  load.tracks.clear();
  for (unsigned i = 0; i < load.demuxer->nb_streams(); ++i) {
    const AVStream* stream = load.demuxer->StreamAtIndex(i);
    if (stream != nullptr) load.tracks.push_back(std::make_shared<MediaAssetTrack>(stream));
  }
  return 0;
}

// Sees to it that the segment has an open demuxer: it may have one already, a background open may
// be under way, or a new open starts, here or on a thread. An async call does not report the
// result of the open itself; the synchronous call that later collects it does.
std::shared_ptr<Error> EmuAsset::LoadSegment(int index, bool async) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (interrupted_) return LoadInterrupted();
  LCHECK(index >= 0 && index < static_cast<int>(demuxers_.size()));
  const EmSegment& segment = emPlaylist_->GetSegment(index);
  if (!segment.IsEffectivelyValid()) return InvalidSegment();

  // A synchronous load means that reading has moved here, so remote connections other than this
  // segment's and the next one's are dropped: loading segment 3 of six keeps 3 and 4. With a
  // shared demuxer this would cut the connection in use, hence the name test.
  if (!async && !emPlaylist_->SameFileName()) {
    for (int i = 0; i < static_cast<int>(demuxers_.size()); ++i) {
      if (i != index && i != index + 1 && emPlaylist_->GetSegment(i).is_remote) {
        CloseSegmentConnection(i);
      }
    }
  }
  SegmentSlot& slot = demuxers_[index];
  if (slot.demuxer) return nullptr;

  auto pending = pending_loads_.find(index);
  if (pending != pending_loads_.end()) {
    // NextSample asks again for each packet near a remote segment's end; this keeps it from
    // opening the same segment twice.
    if (async) return nullptr;
    std::shared_ptr<SegmentSlot> load = pending->second;
    // Wait without the lock and with the load still listed, so that Interrupt reaches its
    // demuxer while the background open blocks on the network.
    lock.unlock();
    const int result = load->open_result.get();
    lock.lock();
    // The list may have changed while the lock was released, so the entry goes only if it is still
    // this very record.
    auto still = pending_loads_.find(index);
    if (still != pending_loads_.end() && still->second == load) pending_loads_.erase(still);
    // The slot is still empty and the record no longer listed, so a later call opens the segment
    // afresh.
    if (result != 0) return NewAVError(result, "async open demuxer");
    AttachLoadedDemuxer(index, load->demuxer, load->tracks);
    return nullptr;
  }

  auto load = std::make_shared<SegmentSlot>();
  load->demuxer = CreateDemuxer(index);
  load->url = slot.url;
  if (async) return StartBackgroundOpen(index, load);

  // The open may block on the network: Interrupt must still reach the other demuxers.
  lock.unlock();
  const int result = OpenLoad(*load);
  if (result != 0) return NewAVError(result, "open demuxer");
  lock.lock();
  AttachLoadedDemuxer(index, load->demuxer, load->tracks);
  return nullptr;
}

std::shared_ptr<Error> EmuAsset::StartBackgroundOpen(int index,
                                                     const std::shared_ptr<SegmentSlot>& load) {
  // Shared because std::promise can only be moved, while the std::function that carries the work
  // needs a copyable target.
  auto promise = std::make_shared<std::promise<int>>();
  load->open_result = promise->get_future();
  // The thread holds the record weakly: once the asset has dropped it, an open that has not begun
  // is skipped. The promise has an owner of its own, so setting its value works either way.
  std::weak_ptr<SegmentSlot> weak = load;
  auto work = [weak, promise] {
    int result = 0;
    try {
      // Holding the record only while opening: an abandoned record is released here, on
      // this thread, when the open ends.
      if (std::shared_ptr<SegmentSlot> record = weak.lock()) result = OpenLoad(*record);
    } catch (const std::exception& e) {
      LLOG(E) << "background open failed: " << e.what();
      result = AVERROR(ENOMEM);
    }
    promise->set_value(result);
  };
  try {
    starter_(std::move(work));
  } catch (const std::system_error& e) {
    LLOG(E) << "thread constructor failed: " << e.what();
    // A positive code of the generic category is an errno value and fits AVERROR. Codes of another
    // category are numbered differently, so EAGAIN stands in for them.
    const int err = e.code().category() == std::generic_category() && e.code().value() > 0
                        ? e.code().value()
                        : EAGAIN;
    return NewAVError(AVERROR(err), "async open demuxer: thread constructor failed");
  } catch (const std::exception& e) {
    LLOG(E) << "thread constructor failed: " << e.what();
    return NewAVError(AVERROR(EAGAIN), "async open demuxer: thread constructor failed");
  }
  // Listed after the thread has started: if the start fails, no entry is left behind for a later
  // LoadSegment to wait on.
  pending_loads_[index] = load;
  return nullptr;
}

// Builds and configures without opening. It runs with mutex_ held, and an open may block, so that
// is left to OpenLoad.
std::shared_ptr<Demuxer> EmuAsset::CreateDemuxer(int index) {
  const EmSegment& segment = emPlaylist_->GetSegment(index);
  auto demuxer = std::make_shared<Demuxer>(demuxers_[index].url, data_length_);
  if (!segment.is_remote) {
    io_param_.enable_buffering = false;
    io_param_.enable_file_cache = false;
  }
  // A remote segment's connection can then be dropped and rebuilt.
  io_param_.enable_dispose = segment.is_remote;
  demuxer->SetIOSourceParam(io_param_);
  if (fast_parse_set_) demuxer->set_fast_parse(fast_parse_);
  if (mjpeg_set_) demuxer->set_enable_mjpeg_demuxer(enable_mjpeg_);
  return demuxer;
}

// Needs mutex_ held. An attached demuxer keeps its slot and gives up its connection, whereas a
// pending open is abandoned and a later load starts over.
void EmuAsset::CloseSegmentConnection(int index) {
  SegmentSlot& slot = demuxers_[index];
  if (slot.demuxer) {
    slot.demuxer->DisposeUnderlyingResource();
    return;
  }
  auto pending = pending_loads_.find(index);
  if (pending == pending_loads_.end()) return;
  // Only interrupted: its open may still run on the background thread, which closes the
  // demuxer when it lets the record go.
  if (pending->second->demuxer) pending->second->demuxer->Interrupt();
  pending_loads_.erase(pending);
  LLOG(I) << "interrupt preload segment connection " << index;
}

// Needs mutex_ held; demuxer and tracks change together, so a reader under the lock sees a
// matching pair.
void EmuAsset::AttachLoadedDemuxer(int index, const std::shared_ptr<Demuxer>& demuxer,
                                   const MediaAssetTrackList& tracks) {
  demuxers_[index].demuxer = demuxer;
  demuxers_[index].tracks = tracks;
}

// Rewinds a loaded segment; an empty slot ends the process. Needed because the demuxer may have
// been read before, either ahead of a backward seek or, when the slots share it, for the previous
// segment.
std::shared_ptr<Error> EmuAsset::ResetSegmentReadPosition(int index) {
  std::shared_ptr<Demuxer> demuxer = SlotDemuxer(index);
  LCHECK(demuxer != nullptr);
  const int result = demuxer->Seek(0, 0, 0);
  if (result != 0) return NewAVError(result, "seek to start");
  return nullptr;
}

// Not for the last segment: the new index would fail LoadSegment's check and end the process, so
// callers test IsLastSegment first. The index moves before the load, and an error leaves the asset
// on the new segment. Invalid segments are not skipped; their error goes to the caller.
std::shared_ptr<Error> EmuAsset::GotoNextSegment() {
  current_segment_ += 1;
  LLOG(V) << static_cast<void*>(this) << " goto next segment " << current_segment_;
  if (auto error = LoadSegment(current_segment_, false)) return error;
  return ResetSegmentReadPosition(current_segment_);
}

// Compares the packet with the duration the playlist states, as the file itself may run longer.
// For a segment of 1000 ms, a packet at 960 is kept. At 1000 or later a video packet ends the
// segment, and a packet of another stream is dropped. In the last segment a video packet at
// exactly 1000 is still kept.
int EmuAsset::ProcessPacket(int segment, const std::shared_ptr<ZelPacket>& packet) {
  if (packet->stream_index < 0 || packet->stream_index >= static_cast<int>(tracks_.size())) {
    return kDrop;
  }
  const double ms = TimestampToMs(packet->pts, tracks_[packet->stream_index]->time_base);
  const double d = ms - emPlaylist_->GetSegment(segment).total_src_duration_ms;
  const bool video = packet->stream_index == video_stream_index_;
  if (IsLastSegment(segment) && video && std::fabs(d) <= kTimeTolerance) {
    LLOG(W) << "!!! video pktMs " << IdxTimed(segment, ms) << " equal to segment durationMs";
    return kKeep;
  }
  // Only video ends the segment: audio may run ahead in the file, and ending on it would cut off
  // video packets that are still to come.
  if (d > kTimeTolerance || std::fabs(d) <= kTimeTolerance) return video ? kSegmentEnded : kDrop;
  return kKeep;
}

std::shared_ptr<Error> EmuAsset::NextSample(std::shared_ptr<MediaSample>& out) {
  try {
    return NextSampleInternal(out);
  } catch (const std::exception& e) {
    LLOG(E) << "next sample failed: " << e.what();
    return NewAVError(AVERROR(ENOMEM), std::string("NextSample: ") + e.what());
  }
}

// Reads until a packet is kept or an error or the end of the clip stops the loop. The packet
// leaves with a clip pts, while the sample's meta keeps the segment time: 40 ms into segment 1,
// after a segment of 1000 ms, goes out as 1040.
std::shared_ptr<Error> EmuAsset::NextSampleInternal(std::shared_ptr<MediaSample>& out) {
  if (!emPlaylist_) return NewAVError(AVERROR(EINVAL), "not loaded");
  std::shared_ptr<ZelPacket> packet;
  AVStream* video = nullptr;
  for (;;) {
    const int s = current_segment_;
    // Repeated for each packet. With the slot filled it opens nothing, but it reports an
    // interruption and, after a preload, collects the background open.
    if (auto error = LoadSegment(s, false)) return error;
    std::shared_ptr<Demuxer> demuxer = SlotDemuxer(s);
    LCHECK(demuxer != nullptr);
    video = demuxer->video_stream();
    const int result = demuxer->NextPacket(packet);
    if (result == 0) {
      const int decision = ProcessPacket(s, packet);
      if (decision == kDrop) continue;
      if (decision == kKeep) break;
      // The playlist's stated end was reached before the file's own; the other EOF text below
      // marks the end of the file.
      if (IsLastSegment(s)) return NewAVError(AVERROR_EOF, "EmuNextPacket2");
      if (auto error = GotoNextSegment()) return error;
      continue;
    }
    if (result == AVERROR_EOF) {
      if (IsLastSegment(s)) return NewAVError(AVERROR_EOF, "EmuNextPacket");
      if (auto error = GotoNextSegment()) return error;
      continue;
    }
    return NewAVError(result, "NextPacket");
  }

  // Read again, since the loop may have moved on to another segment.
  const int current = current_segment_;
  const int stream_index = packet->stream_index;
  const AVRational tb = tracks_[stream_index]->time_base;
  const double src = TimestampToMs(packet->pts, tb);
  const EmSegment& segment = emPlaylist_->GetSegment(current);

  // In a remote segment of 10000 ms, a packet later than 9800 starts opening the next segment, so
  // that the change of segment need not wait for the whole open.
  if (preload_remote_segments_ && !IsLastSegment(current) && segment.IsEffectivelyValid() &&
      segment.is_remote && segment.total_src_duration_ms - src < kPreloadBeforeEndMs) {
    if (auto error = LoadSegment(current + 1, true)) return error;
  }

  int64_t clip = INT64_MIN;
  if (!emPlaylist_->MapSegmentSrcTsToClipSrcTs(IdxTimestamp(current, packet->pts), tb, clip)) {
    LLOG(E) << "map segment src time " << IdxTimed(current, src) << " failed.";
  }
  LastPacket& last = last_packets_[stream_index];
  // Two packets in a row of one stream must not share a clip pts, as can happen where segments
  // meet: after 9000, another 9000 goes out as 9001. The comparison is with the direct
  // predecessor.
  if (last.clip_timestamp != INT64_MIN && last.clip_timestamp == clip) {
    LLOG(W) << "same pts detected!!!. current srcTimeMs: " << IdxTimed(current, src)
            << " last srcTimeMs: " << IdxTimed(last.segment_index, last.src_time_ms);
    clip += 1;
  }

  auto sample = std::make_shared<MediaSample>(packet);
  sample->meta->src_position = IdxTimed(current, src);
  // Taken after the shift above, so it agrees with the pts that is handed out.
  sample->meta->src_position.clip_time_ms = TimestampToMs(clip, tb);
  SetNextVideoTimestamp(video, packet, current, *sample->meta);
  if (!IsPlayerBuild()) SetVideoMetaKeyframes(packet, current, *sample->meta);
  // Must follow the two calls above, which search the index and the key frames by the packet's
  // segment time.
  packet->pts = clip;
  last = LastPacket{current, clip, src};
  out = std::move(sample);
  return nullptr;
}

// Finds the index entry that follows this packet and reports its clip time. After a segment's last
// entry, the next segment's start stands for it; at the end of the clip INT64_MIN says that there
// is none. A negative search result leaves `next` at its invalid start value and the meta
// untouched.
void EmuAsset::SetNextVideoTimestamp(AVStream* video, const std::shared_ptr<ZelPacket>& packet,
                                     int segment, MediaSampleMeta& meta) {
  if (video == nullptr || packet->stream_index != video_stream_index_) return;
  const StreamIndexEntries index = GetStreamIndexEntries(video);
  SegmentSlot& slot = demuxers_[segment];
  const int i =
      FastSearchNextTimestampIndex(index.entries, index.count, packet->pts, slot.next_packet_hint);
  IdxTimestamp next(-1, INT64_MIN);
  if (i == index.count) {
    if (IsLastSegment(segment)) {
      if (IsPlayerBuild()) {
        meta.next_video_packet_ts = INT64_MIN;
      } else {
        meta.metadata[kMetaKeyNextVideoPacketTs] = static_cast<int64_t>(INT64_MIN);
      }
      return;
    }
    next = IdxTimestamp(segment + 1, 0);
  } else if (i >= 0 && i < index.count) {
    next = IdxTimestamp(segment, index.entries[i].timestamp);
  }
  // The next search in this segment starts from here; SeekToSegment resets it.
  slot.next_packet_hint = i;
  if (!next.Valid()) return;
  int64_t clip = 0;
  if (!emPlaylist_->MapSegmentSrcTsToClipSrcTs(next, video_time_base_, clip)) {
    LLOG(W) << "MapSegmentSrcTsToClipSrcTs failed, " << next;
    return;
  }
  if (IsPlayerBuild()) {
    meta.next_video_packet_ts = clip;
  } else {
    meta.metadata[kMetaKeyNextVideoPacketTs] = clip;
  }
}

// Reports up to three key frames after the packet, in clip time and at most 5000 ms ahead. For a
// packet at 1000 ms and key frames at 2000, 4000 and 7000, it reports 2000 and 4000. If the next
// one is missing or too far off, the start of the next segment is reported instead, and in the
// last segment nothing.
void EmuAsset::SetVideoMetaKeyframes(const std::shared_ptr<ZelPacket>& packet, int segment,
                                     MediaSampleMeta& meta) {
  std::shared_ptr<MediaAssetTrack> track;
  for (const auto& candidate : demuxers_[segment].tracks) {
    if (candidate->media_type == AVMEDIA_TYPE_VIDEO) {
      track = candidate;
      break;
    }
  }
  if (!track || packet->stream_index != track->stream_index) return;

  const std::vector<int64_t>& keyframes = track->keyframe_timestamps;
  // Becomes the index of the first key frame later than the packet. This and the cut-off below
  // need the list in ascending order.
  size_t k = 0;
  while (k < keyframes.size() && keyframes[k] <= packet->pts) ++k;

  std::vector<IdxTimestamp> candidates;
  auto within = [&](size_t at) {
    return TimestampDiffMs(keyframes[at], packet->pts, track->time_base) <= kKeyframeLookAheadMs;
  };
  if (k < keyframes.size() && within(k)) {
    for (size_t at = k; at < keyframes.size() && at < k + 3 && within(at); ++at) {
      candidates.emplace_back(segment, keyframes[at]);
    }
  } else if (!IsLastSegment(segment)) {
    candidates.emplace_back(segment + 1, 0);
  }

  std::vector<int64_t> mapped;
  for (const IdxTimestamp& candidate : candidates) {
    int64_t clip = 0;
    // A key frame past the stated duration does not map, and those after it are later still, so
    // the loop ends here.
    if (!emPlaylist_->MapSegmentSrcTsToClipSrcTs(candidate, video_time_base_, clip)) break;
    mapped.push_back(clip);
  }
  if (!mapped.empty()) meta.metadata[kMetaKeyNextVideoKeyframes] = std::move(mapped);
}

std::shared_ptr<Error> EmuAsset::Seek(int stream_index, int64_t timestamp, int flags) {
  LLOG(I) << static_cast<void*>(this) << " seek stream: " << stream_index << " ts " << timestamp;
  try {
    return SeekToSegment(stream_index, timestamp, flags);
  } catch (const std::exception& e) {
    LLOG(E) << "seek failed: " << e.what();
    return NewAVError(AVERROR(ENOMEM), std::string("seek: ") + e.what());
  }
}

// Maps the clip time to a segment and seeks inside it: with segments of 1000 and 2000 ms, 1500
// loads segment 1 and seeks to 500. A time outside the clip is not refused but continues from its
// clamped position.
std::shared_ptr<Error> EmuAsset::SeekToSegment(int stream_index, int64_t timestamp, int flags) {
  if (!emPlaylist_) return NewAVError(AVERROR(EINVAL), "not loaded");
  // The player's build keeps no audio stream: every seek maps in the video time base.
  const AVRational tb = stream_index == audio_stream_index_ && !IsPlayerBuild()
                            ? audio_time_base_
                            : video_time_base_;
  IdxTimestamp position(-1, INT64_MIN);
  if (!emPlaylist_->MapClipSrcTsToSegmentSrcTs(timestamp, tb, position)) {
    LLOG(W) << "MapClipSrcTsToSegmentSrcTs failed, " << timestamp;
  }
  // Changed ahead of the load, so after a failed open the next read tries this same segment again.
  current_segment_ = position.segment_index;
  // Without this, a packet that lands on the pts delivered just before the seek would count as a
  // repeat and be shifted by one.
  ResetLastPackets();
  LLOG(I) << "seek to segment pts: " << position;
  if (auto error = LoadSegment(current_segment_, false)) return error;
  // The old hint belongs to the read position before the seek.
  demuxers_[current_segment_].next_packet_hint = -1;
  const int result = SlotDemuxer(current_segment_)->Seek(stream_index, position.timestamp, flags);
  if (result != 0) return NewAVError(result, "seek");
  return nullptr;
}

// Ends what may be blocking: the playlist fetch first, then the attached and the pending demuxers.
// A LoadSegment waiting for a background open returns through that open's failure, and one that
// begins later sees interrupted_.
void EmuAsset::Interrupt() {
  fetch_canceller_->Cancel();
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  for (auto& slot : demuxers_) {
    if (slot.demuxer) slot.demuxer->Interrupt();
  }
  for (auto& pending : pending_loads_) {
    if (pending.second->demuxer) pending.second->demuxer->Interrupt();
  }
}

// Leaves pending opens alone, as does DisposeUnderlyingResource: another thread may be working on
// them. A demuxer shared by the slots gets the call once per slot.
void EmuAsset::FlushIO() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : demuxers_) {
    if (slot.demuxer) slot.demuxer->FlushIO();
  }
}

void EmuAsset::DisposeUnderlyingResource() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : demuxers_) {
    if (slot.demuxer) slot.demuxer->DisposeUnderlyingResource();
  }
}

// The first open demuxer speaks for the whole clip; before one is open, the map is empty.
std::map<std::string, std::string> EmuAsset::ReadAllMetaData() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : demuxers_) {
    if (slot.demuxer) return slot.demuxer->read_all_metadata();
  }
  return {};
}

// Builds the full list and the key-frame list once and keeps them. The first call opens the
// segments in turn and may wait for the network; these synchronous loads also drop remote
// connections of segments other than i and i + 1. A segment that fails to load is logged and
// missing from the lists.
std::shared_ptr<std::vector<FrameTimeEntity>> EmuAsset::GetFullVideoPtsList() {
  if (full_pts_list_) return full_pts_list_;
  if (!emPlaylist_) return nullptr;
  const auto start = std::chrono::steady_clock::now();
  full_pts_list_ = std::make_shared<std::vector<FrameTimeEntity>>();
  keyframe_pts_list_ = std::make_shared<std::vector<FrameTimeEntity>>();
  for (int i = 0; i < emPlaylist_->SegmentCount(); ++i) {
    if (auto error = LoadSegment(i, false)) {
      LLOG(W) << "load segment " << i << " failed. " << *error;
      continue;
    }
    std::shared_ptr<Demuxer> demuxer = SlotDemuxer(i);
    std::shared_ptr<IDemuxer> inner = demuxer ? demuxer->demuxer() : nullptr;
    AVStream* video = FirstIndexedVideoStream(inner ? inner->fmt_ctx() : nullptr);
    if (video != nullptr) PickVideoStreamPts(i, video);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  LLOG(V) << "read full pts list, cost: " << elapsed.count() / 1000.0
          << "ms, url: " << UrlForLog(url_);
  return full_pts_list_;
}

void EmuAsset::PickVideoStreamPts(int segment, AVStream* video) {
  const StreamIndexEntries index = GetStreamIndexEntries(video);
  const double duration = emPlaylist_->GetSegment(segment).total_src_duration_ms;
  for (int i = 0; i < index.count; ++i) {
    const AVIndexEntry& entry = index.entries[i];
    const double src = TimestampToMs(entry.timestamp, video->time_base);
    // For a stated duration of 1000 ms, entries at 960 and 1000 stay and one at 1040 is left out,
    // since playback does not get that far into the file.
    if (src - duration > kTimeTolerance) continue;
    const IdxTimestamp position(segment, entry.timestamp);
    int64_t clip = 0;
    if (!emPlaylist_->MapSegmentSrcTsToClipSrcTs(position, video->time_base, clip)) {
      LLOG(W) << "MapSegmentSrcTsToClipSrcTs failed, " << position;
    }
    // Also reached after a failed mapping, with the clamped value: an entry with a negative
    // timestamp is listed at clip time 0.
    const FrameTimeEntity time{segment, src, TimestampToMs(clip, video->time_base)};
    full_pts_list_->push_back(time);
    if (entry.flags & AVINDEX_KEYFRAME) keyframe_pts_list_->push_back(time);
  }
}

// ---- the player's key-frame look-ups

int64_t EmuAsset::GetNextKeyframePts(int64_t pts) {
  // Takes and returns clip time in the video time base. With segments of 1000 and 2000 ms and key
  // frames at 0 and 600 in the first, 500 ms gives 600 and 700 ms gives 1000: a segment's start
  // counts as a key frame. The lock is held throughout, so nothing here may call LoadSegment.
  std::lock_guard<std::mutex> lock(mutex_);
  if (emPlaylist_ == nullptr) return AV_NOPTS_VALUE;
  const AVRational time_base = video_time_base_;
  IdxTimestamp at(-1, AV_NOPTS_VALUE);
  if (!emPlaylist_->MapClipSrcTsToSegmentSrcTs(pts, time_base, at)) {
    LLOG(W) << "GetNextKeyframePts failed. can't MapClipSrcToSegmentSrcTimestamp " << pts;
    return AV_NOPTS_VALUE;
  }
  if (at.segment_index < 0 || at.segment_index >= static_cast<int>(demuxers_.size())) {
    return AV_NOPTS_VALUE;
  }
  std::shared_ptr<MediaAssetTrack> video;
  for (const auto& track : demuxers_[at.segment_index].tracks) {
    if (track->media_type == AVMEDIA_TYPE_VIDEO) video = track;
  }
  // Tracks exist once a segment has been opened, so one that is not loaded yet ends here without
  // an answer.
  if (video == nullptr) {
    LLOG(W) << "can't find video track";
    return AV_NOPTS_VALUE;
  }
  IdxTimestamp target(-1, AV_NOPTS_VALUE);
  bool found = false;
  for (int64_t keyframe : video->keyframe_timestamps) {
    // This segment's time base may differ from the first segment's, in which the position is
    // given.
    const int64_t in_asset_base = av_rescale_q(keyframe, video->time_base, time_base);
    if (in_asset_base <= at.timestamp) continue;
    const double ms =
        static_cast<double>(av_rescale_q(keyframe, video->time_base, AVRational{1, 1000000000})) /
        1000000.0;
    const double segment_ms = emPlaylist_->GetSegment(at.segment_index).total_src_duration_ms;
    if (ms - segment_ms <= 1e-5) {
      target.segment_index = at.segment_index;
      target.timestamp = in_asset_base;
      found = true;
    }
    // The first later key frame decides, which needs an ascending list. If it lies past the stated
    // duration, the next segment's start is used.
    break;
  }
  if (!found) {
    if (at.segment_index + 1 >= emPlaylist_->SegmentCount()) return AV_NOPTS_VALUE;
    target.segment_index = at.segment_index + 1;
    target.timestamp = 0;
  }
  int64_t result = AV_NOPTS_VALUE;
  if (!emPlaylist_->MapSegmentSrcTsToClipSrcTs(target, time_base, result)) {
    LLOG(W) << "MapSegmentSrcTsToClipSrcTs failed, " << target;
    return AV_NOPTS_VALUE;
  }
  return result;
}

// Finds the index entry at or before the given clip time and returns it in clip time. A video
// stream with an index is preferred even when another stream was asked for, so the result carries
// the searched stream's number and time base, which may differ from the request's. Failures give a
// default entry.
PacketTimeEntry EmuAsset::FindSeekableTimeBackward(const PacketTimeEntry& entry) {
  const PacketTimeEntry none;
  IdxTimestamp at(-1, AV_NOPTS_VALUE);
  AVRational entry_base{1, 1};
  {
    // Released before LoadSegment, which locks the same non-recursive mutex and may wait for the
    // network.
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<MediaAssetTrack> track;
    for (const auto& t : tracks_) {
      if (t->stream_index == entry.stream_index) track = t;
    }
    if (track == nullptr || emPlaylist_ == nullptr) return none;
    entry_base = track->time_base;
    if (!emPlaylist_->MapClipSrcTsToSegmentSrcTs(entry.pts, entry_base, at)) {
      LLOG(W) << "FindSeekableTimeBackward failed. can't MapClipSrcToSegmentSrcTimestamp "
              << entry.pts;
      return none;
    }
  }
  if (at.segment_index < 0 || at.segment_index >= emPlaylist_->SegmentCount()) return none;
  if (std::shared_ptr<Error> error = LoadSegment(at.segment_index, false)) {
    LLOG(W) << "load segment " << at.segment_index << " failed. " << *error;
    return none;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (at.segment_index < 0 || at.segment_index >= static_cast<int>(demuxers_.size())) return none;
  const std::shared_ptr<Demuxer>& demuxer = demuxers_[at.segment_index].demuxer;
  if (demuxer == nullptr || entry.stream_index < 0 ||
      static_cast<unsigned>(entry.stream_index) >= demuxer->nb_streams()) {
    return none;
  }
  AVStream* stream = demuxer->StreamAtIndex(static_cast<unsigned>(entry.stream_index));
  if (stream == nullptr || GetStreamIndexEntries(stream).count <= 0) return none;
  int64_t segment_pts = at.timestamp;
  for (unsigned i = 0; i < demuxer->nb_streams(); ++i) {
    AVStream* candidate = demuxer->StreamAtIndex(i);
    if (candidate == nullptr || candidate->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
        GetStreamIndexEntries(candidate).count <= 0) {
      continue;
    }
    // The position moves into the video stream's time base: 48000 at 1/48000 becomes 90000 at
    // 1/90000. If no video stream has index entries, the requested stream is searched.
    if (candidate != stream) {
      segment_pts = av_rescale_q(segment_pts, stream->time_base, candidate->time_base);
      stream = candidate;
    }
    break;
  }
  const StreamIndexEntries index = GetStreamIndexEntries(stream);
  const int k = IndexSearchTimestamp(index.entries, index.count, segment_pts, AVSEEK_FLAG_BACKWARD);
  if (k < 0 || k >= index.count) return none;
  const IdxTimestamp keyframe(at.segment_index, index.entries[k].timestamp);
  int64_t mapped = AV_NOPTS_VALUE;
  if (!emPlaylist_->MapSegmentSrcTsToClipSrcTs(keyframe, stream->time_base, mapped)) {
    LLOG(W) << "MapSegmentSrcTsToClipSrcTs failed, " << keyframe;
    return none;
  }
  return PacketTimeEntry{stream->index, mapped};
}

}  // namespace vlm
