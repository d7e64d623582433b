// The engine's packet reader over one asset: the packet reader with the engine's track set,
// the clip's time scales and a start pts per track. A start pts of INT64_MAX keeps every
// packet of that track back (the clip's frames all come from elsewhere). What the engine's
// reader adds on top (seek-ahead, time-scale driven reading) sits above this class.
//
//   auto reader = std::make_shared<PreviewerAssetReader>(asset, std::set<int>{0, 1}, scales);
//   reader->SetTrackStartPts(0, pts);
//   reader->Seek(0, pts, AVSEEK_FLAG_BACKWARD);
//   reader->StartReading();
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "cache/MediaAssetReader.h"
#include "clips/Clip.h"

namespace vlm {

class PreviewerAssetReader : public MediaAssetReader {
 public:
  // Every packet of a track with this start pts is held back.
  static constexpr int64_t kDiscardAll = INT64_MAX;

  PreviewerAssetReader(std::shared_ptr<AbstractMediaAsset> asset, const std::set<int>& trackIds,
                       std::vector<TimeScale> timeScales);

  // trackIndex must be one of the reader's tracks (a failed check otherwise); after a packet
  // of the track went out it only logs an error, until Reset.
  void SetTrackStartPts(int trackIndex, int64_t pts);
  // AV_NOPTS_VALUE when none was set.
  int64_t GetTrackStartPts(int trackIndex);
  // Drops every parked packet and the start pts.
  void Reset();

  const std::set<int>& TrackIds() const { return trackIds_; }
  const std::vector<TimeScale>& TimeScales() const { return timeScales_; }

  // Switches on the engine's seek for the next packet when one is needed.
  bool seekForNextPacketIfNecessary = false;

 protected:
  bool KeepSample(const MediaSample& sample) override;

 private:
  const std::set<int> trackIds_;
  const std::vector<TimeScale> timeScales_;
  std::mutex startMutex_;
  std::map<int, int64_t> startPts_;
  std::set<int> started_;
};

}  // namespace vlm
