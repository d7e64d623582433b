/*
 * Splits one stream of demuxed packets among per-track sinks. AppendOutputSample first empties the
 * asking track's sink; only when that is empty does it read the asset, passing each packet to
 * ProccessSample, which returns it to the asker, parks it for its own track or drops it. On the
 * way a packet may trigger a seek of the asset past frames that a fast segment does not need. The
 * reader lock serialises asset reads and seeks, while each sink's lock guards its parked packets,
 * so a consumer with parked packets can proceed during another's read.
 */
#include "PreviewerAssetReader.h"

#include <algorithm>
#include <utility>

#include "av_toolbox/packet_util.h"
#include "clips/MediaTime.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace vlm {
namespace {

// Tolerance for comparing times converted from pts. With a boundary at 1000 ms, a packet at
// 999.999995 ms counts as being in the segment that starts there, not in the one before.
constexpr double kEpsilonMs = 0.00001;

// FFmpeg returns a null pointer for media types it has no name for, and streaming a null char
// pointer is undefined, hence the fallback text.
const char* TypeName(int mediaType) {
  const char* name = av_get_media_type_string(static_cast<AVMediaType>(mediaType));
  return name ? name : "null";
}

bool IsKey(const MediaSample& sample) {
  return sample.packet && (sample.packet->flags & AV_PKT_FLAG_KEY) != 0;
}

}  // namespace

const char PreviewerAssetReader::kPreviewerAssetReaderDomain[] =
    VLM_ERROR_DOMAIN("PreviewerAssetReader");

PreviewerAssetReader::PreviewerAssetReader(std::shared_ptr<AbstractMediaAsset> asset,
                                           const std::set<int>& trackIds,
                                           std::vector<TimeScale> timeScales)
    : asset_(std::move(asset)), trackIds_(trackIds), timeScales_(std::move(timeScales)) {
  const MediaAssetTrackList& tracks = asset_->Tracks();
  for (int id : trackIds_) {
    auto sink = std::make_shared<Sink>();
    // An id outside the asset's track list still gets a sink, but with no track and an unknown
    // media type.
    if (id >= 0 && id < static_cast<int>(tracks.size())) sink->track = tracks[id];
    if (sink->track) {
      sink->mediaType = sink->track->media_type;
      sink->timeBase = sink->track->time_base;
      const AVRational rate = sink->track->frame_rate;
      // A rate with a zero term becomes 1.0, so the later division by frameRate stays defined.
      sink->frameRate = rate.num == 0 || rate.den == 0 ? 1.0 : av_q2d(rate);
      // The MJPEG skipping moves the whole asset, so it is limited to readers with that single
      // track; no other track can lose packets to it.
      sink->mjpegOnly = sink->track->codec_id == AV_CODEC_ID_MJPEG && trackIds_.size() == 1;
    }
    LLOG(V) << "track id: " << id << ", type: " << TypeName(sink->mediaType);
    if (sink->mediaType == AVMEDIA_TYPE_VIDEO && sink->track) {
      videoStreamIndex_ = sink->track->stream_index;
    }
    sinks_[id] = std::move(sink);
  }
}

// The map is filled in the constructor and its entries are not added or removed later, so lookups
// need no lock; the sink's own fields do.
std::shared_ptr<PreviewerAssetReader::Sink> PreviewerAssetReader::FindSink(int trackId) const {
  auto it = sinks_.find(trackId);
  return it == sinks_.end() ? nullptr : it->second;
}

void PreviewerAssetReader::AddOutput(const std::shared_ptr<MediaAssetReaderOutput>& output) {
  const int id = output->GetTrack()->stream_index;
  auto itr = sinks_.find(id);
  LCHECK(itr != sinks_.end()) << "reader add output for invalid track: " << id;
  const std::shared_ptr<Sink>& sink = itr->second;
  {
    std::lock_guard<std::mutex> lock(sink->mutex);
    // A sink closed by RemoveOutput accepts an output again only after Reset has reopened it.
    LCHECK(!sink->closed) << "sink of track: " << id << " is closed";
    sink->hasOutput = true;
  }
  // shared_from_this requires the reader to be owned by a shared_ptr already, so it cannot be used
  // on a stack object.
  output->reader_ = shared_from_this();
}

void PreviewerAssetReader::RemoveOutput(const std::shared_ptr<MediaAssetReaderOutput>& output) {
  const int id = output->GetTrack()->stream_index;
  auto itr = sinks_.find(id);
  LCHECK(itr != sinks_.end()) << "reader remove output for invalid track: " << id;
  {
    const std::shared_ptr<Sink>& sink = itr->second;
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->cachedPackets.clear();
    sink->hasOutput = false;
    sink->started = false;
    sink->closed = true;
  }
  output->reader_.reset();
  // The sinks are locked one after another, and none is held when Reset is called, because Reset
  // takes the reader lock first. A track that never had an output removed still counts as open and
  // holds the reset back.
  bool allClosed = true;
  for (auto& [trackId, sink] : sinks_) {
    std::lock_guard<std::mutex> lock(sink->mutex);
    allClosed = allClosed && sink->closed;
  }
  if (allClosed) {
    LLOG(V) << "asset reader all consumer removed";
    Reset();
  }
}

void PreviewerAssetReader::Reset() {
  std::lock_guard<std::mutex> readerLock(mutex_);
  for (auto& [trackId, sink] : sinks_) {
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->cachedPackets.clear();
    sink->hasOutput = false;
    sink->started = false;
    sink->closed = false;
    sink->startPts = AV_NOPTS_VALUE;
  }
  eof_ = false;
  asset_->FlushIO();
}

void PreviewerAssetReader::SetTrackStartPts(int trackIndex, int64_t pts) {
  LCHECK(sinks_.count(trackIndex) > 0) << "no this track: " << trackIndex;
  Sink& sink = *sinks_[trackIndex];
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (sink.started) {
    LLOG(E) << "set track " << trackIndex << " start pts to: " << pts
            << ", but track has started";
    return;
  }
  sink.startPts = pts;
  // Clearing the start pts leaves the parked packets alone, as there is no longer a bound to
  // compare them with.
  if (pts == AV_NOPTS_VALUE) return;
  // Drops what was parked before the new start: packets at 0, 40 and 80 with a start of 80 leave
  // the one at 80. A start of kDiscardAll empties the list of packets with lower pts.
  while (!sink.cachedPackets.empty()) {
    const auto& front = sink.cachedPackets.front();
    if (!front->packet || front->packet->pts >= pts) break;
    sink.cachedPackets.pop_front();
  }
}

int64_t PreviewerAssetReader::GetTrackStartPts(int trackIndex) {
  std::shared_ptr<Sink> sink = FindSink(trackIndex);
  if (!sink) return AV_NOPTS_VALUE;
  std::lock_guard<std::mutex> lock(sink->mutex);
  return sink->startPts;
}

size_t PreviewerAssetReader::ParkedCount(int trackId) {
  std::shared_ptr<Sink> sink = FindSink(trackId);
  if (!sink) return 0;
  std::lock_guard<std::mutex> lock(sink->mutex);
  return sink->cachedPackets.size();
}

// A null result means success. Parked packets are discarded even when the asset's seek fails, but
// the marker is queued only after a successful one. `started` is left as it is, so a running track
// takes the next packet without waiting for a key frame.
std::shared_ptr<Error> PreviewerAssetReader::Seek(int trackIndex, int64_t pts, int flags) {
  std::lock_guard<std::mutex> readerLock(mutex_);
  eof_ = false;
  std::shared_ptr<Error> result = asset_->Seek(trackIndex, pts, flags);
  for (auto& [trackId, sink] : sinks_) {
    std::lock_guard<std::mutex> lock(sink->mutex);
    sink->cachedPackets.clear();
    if (!result && sink->started) {
      sink->cachedPackets.push_back(MediaAssetReaderOutput::kDiscontinuitySample);
    }
  }
  return result;
}

bool PreviewerAssetReader::TakeParked(int trackId, Sink& sink,
                                      std::vector<std::shared_ptr<MediaSample>>& out) {
  if (sink.cachedPackets.empty()) return false;
  const auto& first = sink.cachedPackets.front();
  // A first packet at another pts than requested is only logged; it is still delivered.
  if (!sink.started && sink.startPts != AV_NOPTS_VALUE && first->packet &&
      first->packet->pts != sink.startPts) {
    LLOG(W) << TypeName(sink.mediaType) << " track " << trackId
            << " expect start from key frame: " << sink.startPts
            << ", but will start from: " << first->packet->pts;
  }
  out.insert(out.end(), sink.cachedPackets.begin(), sink.cachedPackets.end());
  sink.cachedPackets.clear();
  // From here on SetTrackStartPts refuses changes for this track and its parked list is no longer
  // trimmed.
  sink.started = true;
  return true;
}

// Appends to `out` whatever the track can get next, which may be many parked packets or one fresh
// one. At the end of the asset it returns null, meaning no error, with `out` unchanged, so the
// caller has to use IsPacketEOF to recognise the end.
std::shared_ptr<Error> PreviewerAssetReader::AppendOutputSample(
    int trackId, std::vector<std::shared_ptr<MediaSample>>& out) {
  std::shared_ptr<Sink> sink = FindSink(trackId);
  if (!sink || !sink->hasOutput) {
    return NewErrorWithDescription(-1, kPreviewerAssetReaderDomain, "output not add to reader");
  }
  // A consumer whose packets are parked already never waits for another one's asset read.
  {
    std::lock_guard<std::mutex> lock(sink->mutex);
    if (TakeParked(trackId, *sink, out)) return nullptr;
  }
  std::lock_guard<std::mutex> readerLock(mutex_);
  {
    // Checked again because another consumer may have parked packets for this track while this
    // thread waited for the reader lock. Without it, a newer packet from the asset would be
    // delivered ahead of the parked ones.
    std::lock_guard<std::mutex> lock(sink->mutex);
    if (TakeParked(trackId, *sink, out)) return nullptr;
  }
  if (eof_) return nullptr;
  const bool askingIsVideo = sink->mediaType == AVMEDIA_TYPE_VIDEO;
  while (true) {
    std::shared_ptr<MediaSample> sample;
    std::shared_ptr<Error> error = asset_->NextSample(sample);
    if (error) {
      if (error->code == AVERROR_EOF) {
        eof_ = true;
        return nullptr;
      }
      return error;
    }
    if (!sample || !sample->packet) continue;
    // False means the packet was parked for another track or dropped, so reading goes on until the
    // asking track gets one or the asset ends or fails.
    if (ProccessSample(trackId, askingIsVideo, sample)) {
      out.push_back(std::move(sample));
      return nullptr;
    }
    if (eof_) return nullptr;
  }
}

bool PreviewerAssetReader::ProccessSample(int trackId, bool askingIsVideo,
                                          const std::shared_ptr<MediaSample>& sample) {
  const AVPacket& packet = *sample->packet;
  std::shared_ptr<Sink> sink = FindSink(packet.stream_index);
  if (!sink) return false;
  std::lock_guard<std::mutex> lock(sink->mutex);
  const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
  bool skipped = false;
  if (packet.stream_index == trackId) {
    // Until the track starts, packets are dropped up to the first key frame at or after the start
    // pts. With a start of 80, a key frame at 0 and a delta frame at 80 are dropped, and a key
    // frame at 120 is accepted with a warning.
    if (!sink->started) {
      if (!key) return false;
      if (sink->startPts != AV_NOPTS_VALUE) {
        if (packet.pts < sink->startPts) return false;
        if (packet.pts > sink->startPts) {
          LLOG(W) << TypeName(sink->mediaType) << " track "
                  << " expect start from key frame: " << sink->startPts
                  << ", but now start from: " << packet.pts;
        }
      }
    }
    // Skipping affects non-key packets only, so the key frame that starts a track is never lost to
    // it.
    sink->started = true;
    SeekForNextPacketIfNecessary(sample, askingIsVideo, *sink, &skipped);
    return !skipped;
  }
  if (sink->closed) return false;
  // For a track nobody is asking for, parking opens with a suitable key frame; once something is
  // parked or the track has started, the following packets are taken whether key or not.
  if (!(sink->started || !sink->cachedPackets.empty() ||
        (key && (sink->startPts == AV_NOPTS_VALUE || packet.pts >= sink->startPts)))) {
    return false;
  }
  SeekForNextPacketIfNecessary(sample, askingIsVideo, *sink, &skipped);
  if (skipped) return false;
  sink->cachedPackets.push_back(sample);
  if (sink->mediaType == AVMEDIA_TYPE_VIDEO && !sink->started) {
    LLOG(V) << TypeName(sink->mediaType) << " cache packet. pts: " << packet.pts
            << " keyframe: " << key << " size: " << sink->cachedPackets.size();
  }
  ReduceSinkCacheIfNecessary(*sink);
  return false;
}

// Joins consecutive key-frame-only segments: if segments end at 1000, 2000 and 3000 ms and the
// second is key-frame-only but the third is not, segment 0 yields 2000.
double PreviewerAssetReader::KeyFrameOnlyStretchEndMs(size_t segment) const {
  double end = timeScales_[segment].scaleEndTimeMs;
  for (size_t i = segment + 1; i < timeScales_.size() && timeScales_[i].keyframeOnly; ++i) {
    end = timeScales_[i].scaleEndTimeMs;
  }
  return end;
}

void PreviewerAssetReader::SeekForNextPacketIfNecessary(const std::shared_ptr<MediaSample>& sample,
                                                        bool askingIsVideo, Sink& sink,
                                                        bool* skipped) {
  if (!seekForNextPacketIfNecessary || timeScales_.empty()) return;
  const AVPacket& packet = *sample->packet;
  const double t = PtsToMs(packet.pts, sink.timeBase);
  size_t segment = timeScales_.size();
  for (size_t i = 0; i < timeScales_.size(); ++i) {
    const TimeScale& s = timeScales_[i];
    // Segments are half-open, so a time on a shared boundary belongs to the later one. A packet
    // outside all segments is left untouched.
    if (t >= s.scaleStartTimeMs - kEpsilonMs && t < s.scaleEndTimeMs - kEpsilonMs) {
      segment = i;
      break;
    }
  }
  if (segment == timeScales_.size()) return;
  const TimeScale& scale = timeScales_[segment];

  if (sink.mjpegOnly) {
    // Written as negated comparisons so that NaN is rejected along with zero and negative values.
    if (!(sink.frameRate > 0) || !(scale.factor > 0)) return;
    const double a = 1000.0 / std::min(30.0, sink.frameRate);
    const double b = 1000.0 / sink.frameRate;
    // Number of source frames per frame worth showing, with output capped at 30 fps. At 30 fps and
    // factor 0.25 it is 33.3 / (0.25 * 33.3) = 4, so a packet at 1000 ms seeks to about 1133 ms.
    // Below 2 there is no whole frame to jump over.
    const double ratio = a / (scale.factor * b);
    if (ratio < 2) return;
    double target = t + ratio * b;
    // The jump stops at the segment's end, since the next segment may have another factor. If that
    // leaves under one and a half frames, plain reading continues: at 30 fps, a remaining 40 ms is
    // less than 50, so no seek.
    if (target > scale.scaleEndTimeMs + kEpsilonMs) target = scale.scaleEndTimeMs;
    if (target - t < 1.5 * b - kEpsilonMs) return;
    SeekAssetTo(packet.stream_index, MsToPts(target, sink.timeBase), AVSEEK_FLAG_BACKWARD);
    return;
  }
  if (!scale.keyframeOnly) return;

  if (packet.stream_index == videoStreamIndex_) {
    LCHECK(sink.track != NULL);
    const int64_t next = asset_->GetNextKeyframePts(packet.pts);
    if (next == AV_NOPTS_VALUE) return;
    // When the next key frame lies beyond the stretch, the current group of pictures is read in
    // full, because frames after the stretch still depend on it. With a stretch ending at 2000 ms
    // and the next key frame at 2500, nothing is skipped.
    if (PtsToMs(next, sink.track->time_base) > KeyFrameOnlyStretchEndMs(segment) + kEpsilonMs) {
      return;
    }
    if ((packet.flags & AV_PKT_FLAG_KEY) == 0) *skipped = true;
    // Only a video request moves the asset; when audio asks, a jump here would pass over audio
    // packets that its consumer is waiting for.
    if (askingIsVideo) SeekAssetTo(packet.stream_index, next, AVSEEK_FLAG_BACKWARD);
    return;
  }
  if (!askingIsVideo) AdjustAudioPtsIfVideoSinkUninitialized(packet.pts, sink.timeBase, segment);
}

void PreviewerAssetReader::AdjustAudioPtsIfVideoSinkUninitialized(int64_t pts,
                                                                  AVRational timeBase,
                                                                  size_t segment) {
  std::shared_ptr<Sink> videoSink;
  for (auto& [trackId, sink] : sinks_) {
    // Looks for a video track without a consumer: its frames are not being fetched by anyone, so
    // audio has to drive the jumps itself.
    if (sink->mediaType == AVMEDIA_TYPE_VIDEO && !sink->hasOutput) videoSink = sink;
  }
  if (!videoSink) {
    lastAudioAdjustPts_ = 0;
    return;
  }
  MediaAssetTrackList videoTracks = asset_->TracksOfType(AVMEDIA_TYPE_VIDEO);
  if (videoTracks.empty() || !videoTracks.front()) return;
  const MediaAssetTrack& video = *videoTracks.front();
  const int64_t p = RescalePts(pts, timeBase, video.time_base);
  // Prevents repeated seeks to the same place. After a jump to 2000 ms at 25 fps, audio up to 2040
  // ms, including packets before 2000, returns here; audio at 2050 ms looks for the next key
  // frame. Zero means no jump has been made yet.
  if (lastAudioAdjustPts_ != 0 && video.frame_rate.num != 0) {
    const double frameMs = video.frame_rate.den * 1000.0 / video.frame_rate.num;
    if (PtsToMs(p - lastAudioAdjustPts_, video.time_base) <= frameMs) return;
  }
  const int64_t next = asset_->GetNextKeyframePts(p);
  if (next == AV_NOPTS_VALUE) return;
  if (PtsToMs(next, video.time_base) > KeyFrameOnlyStretchEndMs(segment) + kEpsilonMs) return;
  lastAudioAdjustPts_ = next;
  LLOG(V) << "[--audio--] Adjust pts, seek to: " << next;
  SeekAssetTo(videoSink->track ? videoSink->track->stream_index : video.stream_index, next, 0);
}

// Goes straight to the asset because the reader lock is already held by AppendOutputSample, and
// the public Seek would lock it again and clear the parked packets. A failure is only logged, and
// reading continues.
void PreviewerAssetReader::SeekAssetTo(int streamIndex, int64_t pts, int flags) {
  if (std::shared_ptr<Error> error = asset_->Seek(streamIndex, pts, flags)) {
    LLOG(E) << "seek to: " << pts << " failed: " << error->desc;
  }
}

void PreviewerAssetReader::ReduceSinkCacheIfNecessary(Sink& sink) {
  size_t limit = kAudioCacheLimit;
  if (sink.mediaType == AVMEDIA_TYPE_VIDEO) {
    MediaAssetTrackList videoTracks = asset_->TracksOfType(AVMEDIA_TYPE_VIDEO);
    limit = 0;
    if (!videoTracks.empty() && videoTracks.front()) {
      const MediaAssetTrack& video = *videoTracks.front();
      if (video.codec_id == AV_CODEC_ID_H264 || video.codec_id == AV_CODEC_ID_HEVC) {
        const double fps = video.frame_rate.num == 0 || video.frame_rate.den == 0
                               ? 0.0
                               : av_q2d(video.frame_rate);
        // About one second of video: 30 fps gives 31 packets, 29.97 gives 30, and an unknown rate
        // gives 1.
        limit = static_cast<size_t>(std::max(0.0, fps)) + 1;
      } else {
        limit = kOtherVideoCacheLimit;
      }
    }
  }
  std::list<std::shared_ptr<MediaSample>>& cacheList = sink.cachedPackets;
  // A started track is not trimmed, as dropping packets in the middle of playback would leave a
  // gap.
  if (sink.started || cacheList.size() < limit) return;
  LCHECK(cacheList.empty() || (cacheList.front()->GetPacket()->flags & AV_PKT_FLAG_KEY));
  if (sink.mediaType == AVMEDIA_TYPE_AUDIO) {
    // Removes the front packet and any non-key packets behind it. If all are key packets, the
    // 200th one parked pushes out a single packet and leaves 199.
    do {
      LLOG(W) << "drop " << TypeName(sink.mediaType)
              << " packets, caching queue full, pts: " << cacheList.front()->packet->pts;
      cacheList.pop_front();
    } while (!cacheList.empty() && !IsKey(*cacheList.front()));
  } else {
    // Video is dropped up to the next key frame, so the list may exceed the limit until one
    // arrives. At 25 fps the limit is 26, but with a key frame every 50 packets the first 50 stay
    // until the 51st comes in. std::next needs a non-empty list, which holds because the caller
    // has just added a packet.
    auto nextKey = std::find_if(std::next(cacheList.begin()), cacheList.end(),
                                [](const std::shared_ptr<MediaSample>& s) { return IsKey(*s); });
    if (nextKey != cacheList.end()) {
      LLOG(W) << "drop video packets " << ", range [" << cacheList.front()->packet->pts << ", "
              << (*nextKey)->packet->pts << ")";
      cacheList.erase(cacheList.begin(), nextKey);
    }
  }
  // The consumer will start decoding from the front, so the trimmed list has to begin with a key
  // frame again.
  LCHECK(sink.cachedPackets.empty() ||
         (sink.cachedPackets.front()->GetPacket()->flags & AV_PKT_FLAG_KEY));
}

// The asset can reach its end while packets are still parked for this track, so those have to be
// collected before the end is reported. An unknown track gets the asset's state alone.
bool PreviewerAssetReader::IsPacketEOF(int trackId) {
  std::lock_guard<std::mutex> readerLock(mutex_);
  std::shared_ptr<Sink> sink = FindSink(trackId);
  if (sink && !sink->cachedPackets.empty()) return false;
  return eof_;
}

}  // namespace vlm
