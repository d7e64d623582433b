#include "PreviewerAssetReader.h"

#include <utility>

#include "logging/llog.h"

namespace vlm {

PreviewerAssetReader::PreviewerAssetReader(std::shared_ptr<AbstractMediaAsset> asset,
                                           const std::set<int>& trackIds,
                                           std::vector<TimeScale> timeScales)
    : MediaAssetReader(std::move(asset)), trackIds_(trackIds), timeScales_(std::move(timeScales)) {
  for (int id : trackIds_) EnsureSink(id);
}

void PreviewerAssetReader::SetTrackStartPts(int trackIndex, int64_t pts) {
  if (trackIds_.count(trackIndex) == 0 || !HasSink(trackIndex)) {
    LLogMessage("sinks_.count(trackIndex) > 0", __FILE__, __func__, __LINE__).stream()
        << " track: " << trackIndex;
  }
  std::lock_guard<std::mutex> lock(startMutex_);
  if (started_.count(trackIndex) > 0) {
    LLOG(E) << "track " << trackIndex << " already started, start pts ignored: " << pts;
    return;
  }
  startPts_[trackIndex] = pts;
}

int64_t PreviewerAssetReader::GetTrackStartPts(int trackIndex) {
  std::lock_guard<std::mutex> lock(startMutex_);
  auto it = startPts_.find(trackIndex);
  return it == startPts_.end() ? AV_NOPTS_VALUE : it->second;
}

void PreviewerAssetReader::Reset() {
  DropParkedSamples();
  // The owner sets the start pts again before it reads anew.
  std::lock_guard<std::mutex> lock(startMutex_);
  startPts_.clear();
  started_.clear();
}

bool PreviewerAssetReader::KeepSample(const MediaSample& sample) {
  const int index = sample.packet->stream_index;
  std::lock_guard<std::mutex> lock(startMutex_);
  auto it = startPts_.find(index);
  if (it != startPts_.end() && it->second == kDiscardAll) return false;
  started_.insert(index);
  return true;
}

}  // namespace vlm
