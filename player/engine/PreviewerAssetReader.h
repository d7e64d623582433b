// One demuxer read for several consumers on different threads, one track each. Whichever
// consumer asks reads the asset; packets of the other tracks are parked in their sinks until
// their consumers ask. Every track starts at a key frame at or after its start pts; the parked
// packets of a track whose consumer has not started are bounded, always whole groups of
// pictures for video; a seek leaves the discontinuity marker for started tracks; with
// `seekForNextPacketIfNecessary` on, fast MJPEG and key-frame-only segments are skipped
// through by seeking the asset ahead.
//
//   auto reader = std::make_shared<PreviewerAssetReader>(asset, std::set<int>{0, 1}, scales);
//   reader->SetTrackStartPts(0, pts);
//   reader->Seek(0, pts, AVSEEK_FLAG_BACKWARD);
//   reader->StartReading();
//   reader->AddOutput(videoOutput);   // then videoOutput->NextSample(...) on its own thread
//
// Lock order: the reader lock, then one sink lock; a thread never holds two sink locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "av_toolbox/AbstractMediaAsset.h"
#include "cache/IMediaAssetReader.h"
#include "cache/MediaAssetReaderOutput.h"
#include "clips/Clip.h"

namespace vlm {

class PreviewerAssetReader : public IMediaAssetReader,
                             public std::enable_shared_from_this<PreviewerAssetReader> {
 public:
  static const char kPreviewerAssetReaderDomain[];  // prefix + ".kfx.PreviewerAssetReader"
  // Every packet of a track with this start pts is held back.
  static constexpr int64_t kDiscardAll = INT64_MAX;
  // Parked packets of a track whose consumer has not started.
  static constexpr size_t kAudioCacheLimit = 200;
  static constexpr size_t kOtherVideoCacheLimit = 10;

  struct Sink {
    std::shared_ptr<MediaAssetTrack> track;
    int32_t mediaType = AVMEDIA_TYPE_UNKNOWN;
    AVRational timeBase{0, 1};
    double frameRate = 1.0;
    int64_t startPts = AV_NOPTS_VALUE;
    // Atomic so that the audio pts adjustment may look at other sinks under one sink lock.
    std::atomic<bool> hasOutput{false};
    bool started = false;
    bool closed = false;
    bool mjpegOnly = false;
    std::list<std::shared_ptr<MediaSample>> cachedPackets;
    std::mutex mutex;
  };

  // trackIds: stream indexes, which are also indexes into the asset's track list.
  PreviewerAssetReader(std::shared_ptr<AbstractMediaAsset> asset, const std::set<int>& trackIds,
                       std::vector<TimeScale> timeScales);

  // An unknown track or a closed sink is a failed check.
  void AddOutput(const std::shared_ptr<MediaAssetReaderOutput>& output);
  // Closes the track's sink; once every sink is closed the reader resets itself.
  void RemoveOutput(const std::shared_ptr<MediaAssetReaderOutput>& output);
  // Every sink fresh again (no packets, output, start pts) and the asset's IO flushed.
  void Reset();
  // trackIndex must be one of the reader's tracks (a failed check otherwise); after a packet
  // of the track went out it only logs an error, until Reset.
  void SetTrackStartPts(int trackIndex, int64_t pts);
  // AV_NOPTS_VALUE when none was set.
  int64_t GetTrackStartPts(int trackIndex);
  std::shared_ptr<Error> StartReading() { return nullptr; }
  std::shared_ptr<Error> Seek(int trackIndex, int64_t pts, int flags);

  std::shared_ptr<Error> AppendOutputSample(
      int trackId, std::vector<std::shared_ptr<MediaSample>>& out) override;
  bool IsPacketEOF(int trackId) override;

  const std::set<int>& TrackIds() const { return trackIds_; }
  const std::vector<TimeScale>& TimeScales() const { return timeScales_; }
  // Packets (and markers) parked for the track; 0 for an unknown track.
  size_t ParkedCount(int trackId);

  // The skipping seeks of fast and key-frame-only segments; off in the player.
  std::atomic<bool> seekForNextPacketIfNecessary{false};

 private:
  std::shared_ptr<Sink> FindSink(int trackId) const;
  // Reader lock held. True when the sample goes to the asking track.
  bool ProccessSample(int trackId, bool askingIsVideo, const std::shared_ptr<MediaSample>& sample);
  // Reader lock and the sample's sink lock held.
  void SeekForNextPacketIfNecessary(const std::shared_ptr<MediaSample>& sample, bool askingIsVideo,
                                    Sink& sink, bool* skipped);
  void AdjustAudioPtsIfVideoSinkUninitialized(int64_t pts, AVRational timeBase, size_t segment);
  void ReduceSinkCacheIfNecessary(Sink& sink);
  void SeekAssetTo(int streamIndex, int64_t pts, int flags);
  // The end (ms) of the key-frame-only stretch that starts with segment `segment`.
  double KeyFrameOnlyStretchEndMs(size_t segment) const;
  // Moves every parked entry to `out`; false when there was none. Sink lock held.
  bool TakeParked(int trackId, Sink& sink, std::vector<std::shared_ptr<MediaSample>>& out);

  const std::shared_ptr<AbstractMediaAsset> asset_;
  const std::set<int> trackIds_;
  std::map<int, std::shared_ptr<Sink>> sinks_;
  std::mutex mutex_;
  int videoStreamIndex_ = -1;
  const std::vector<TimeScale> timeScales_;
  bool eof_ = false;
  int64_t lastAudioAdjustPts_ = 0;
};

}  // namespace vlm
