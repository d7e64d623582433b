/*
 * Reads one asset on demand and sorts its packets by track. A pull through AppendOutputSample
 * first empties the track's sink, then reads the asset under readMutex_, and Route puts packets of
 * other tracks into their sinks. Seek and DropParkedSamples take the same read lock, so they never
 * overlap a read. Locks are taken in the order readMutex_, sinksMutex_, sink mutex; keep to it to
 * avoid a deadlock.
 */
#include "MediaAssetReader.h"

#include <utility>

#include "logging/llog.h"

namespace vlm {

namespace {
// A sink without an output drops its oldest sample when it reaches this size.
constexpr size_t kParkedSampleLimit = 100;
}  // namespace

const char MediaAssetReader::kMediaAssetReaderDomain[] = VLM_ERROR_DOMAIN("MediaAssetReader");

MediaAssetReader::MediaAssetReader(std::shared_ptr<AbstractMediaAsset> asset)
    : asset_(std::move(asset)) {
  LCHECK(asset_ != nullptr);
}

void MediaAssetReader::AddOutput(const std::shared_ptr<MediaAssetReaderOutput>& output) {
  LCHECK(output != nullptr);
  // Init runs before the locks are taken, so opening a decoder does not hold up other tracks.
  std::shared_ptr<Error> initError = output->Init();
  const std::shared_ptr<MediaAssetTrack> track = output->GetTrack();
  const int trackId = track->stream_index;
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(sinksMutex_);
    auto it = sinks_.find(trackId);
    if (it != sinks_.end()) {
      std::lock_guard<std::mutex> sinkLock(it->second->mutex);
      LCHECK(!it->second->hasOutput) << "track " << trackId << " already has an output";
      // A sink that Route or EnsureSink made earlier is reused with its parked samples, so the new
      // output starts with those.
      sink = it->second;
    } else {
      sink = std::make_shared<Sink>();
      sinks_[trackId] = sink;
    }
    if (track->media_type == AVMEDIA_TYPE_VIDEO) videoTrackId_ = trackId;
  }
  {
    std::lock_guard<std::mutex> sinkLock(sink->mutex);
    sink->hasOutput = true;
    sink->error = std::move(initError);
  }
  // Throws std::bad_weak_ptr unless a shared_ptr owns the reader.
  output->reader_ = shared_from_this();
}

std::shared_ptr<Error> MediaAssetReader::StartReading() {
  std::lock_guard<std::mutex> readLock(readMutex_);
  std::lock_guard<std::mutex> lock(sinksMutex_);
  for (auto& [id, sink] : sinks_) {
    std::lock_guard<std::mutex> sinkLock(sink->mutex);
    // With several failed outputs the lowest track id wins, as the map is ordered. The caller gets
    // a copy, and the sink keeps its error.
    if (sink->error) return std::make_shared<Error>(*sink->error);
  }
  return nullptr;
}

void MediaAssetReader::RemoveOutput(const std::shared_ptr<MediaAssetReaderOutput>& output) {
  if (!output) return;
  {
    std::lock_guard<std::mutex> lock(sinksMutex_);
    auto it = sinks_.find(output->TrackId());
    if (it != sinks_.end()) {
      std::lock_guard<std::mutex> sinkLock(it->second->mutex);
      it->second->hasOutput = false;
      // The sink itself stays in the map. Without this reset, a later seek would leave a marker
      // for the next output before it had read anything.
      it->second->hasRequested = false;
      it->second->samples.clear();
      it->second->error.reset();
    }
  }
  output->reader_.reset();
}

std::shared_ptr<Error> MediaAssetReader::Seek(int streamIndex, int64_t timestamp, int flags) {
  // Held over both the seek and the clearing, so a read in progress cannot route a packet from the
  // old position into an emptied sink.
  std::lock_guard<std::mutex> readLock(readMutex_);
  packetEOF_ = false;
  std::shared_ptr<Error> err = asset_->Seek(streamIndex, timestamp, flags);
  std::lock_guard<std::mutex> lock(sinksMutex_);
  for (auto& [id, sink] : sinks_) {
    std::lock_guard<std::mutex> sinkLock(sink->mutex);
    // Samples go even when the seek failed; only the marker depends on success.
    sink->samples.clear();
    if (!err && sink->hasRequested) {
      sink->samples.push_back(MediaAssetReaderOutput::kDiscontinuitySample);
    }
  }
  return err;
}

bool MediaAssetReader::TakeAll(Sink& sink, std::vector<std::shared_ptr<MediaSample>>& out) {
  std::lock_guard<std::mutex> sinkLock(sink.mutex);
  // Set even when the sink is empty, since the output then reads the asset directly and still
  // needs a marker after a seek.
  sink.hasRequested = true;
  if (sink.samples.empty()) return false;
  out.insert(out.end(), std::make_move_iterator(sink.samples.begin()),
             std::make_move_iterator(sink.samples.end()));
  sink.samples.clear();
  return true;
}

std::shared_ptr<Error> MediaAssetReader::AppendOutputSample(
    int trackId, std::vector<std::shared_ptr<MediaSample>>& out) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(sinksMutex_);
    auto it = sinks_.find(trackId);
    if (it != sinks_.end()) sink = it->second;
  }
  bool attached = false;
  if (sink) {
    std::lock_guard<std::mutex> sinkLock(sink->mutex);
    attached = sink->hasOutput;
  }
  if (!attached) {
    return NewErrorWithDescription(-1, kMediaAssetReaderDomain, "output not add to reader");
  }
  // Tried without readMutex_, so queued samples are handed over while another output is busy
  // reading.
  if (TakeAll(*sink, out)) return nullptr;

  std::lock_guard<std::mutex> readLock(readMutex_);
  // Another output's reading may have parked samples here meanwhile.
  if (TakeAll(*sink, out)) return nullptr;
  for (;;) {
    // Success with nothing appended means the end of the asset. The flag holds for all tracks
    // until Seek clears it.
    if (packetEOF_) return nullptr;
    std::shared_ptr<MediaSample> sample;
    std::shared_ptr<Error> err = asset_->NextSample(sample);
    if (err) {
      if (err->code == AVERROR_EOF) {
        packetEOF_ = true;
        return nullptr;
      }
      return err;
    }
    if (!sample || !sample->packet) continue;
    const int index = sample->packet->stream_index;
    const bool key = (sample->packet->flags & AV_PKT_FLAG_KEY) != 0;
    // Applies whichever output is reading, so an audio pull also discards the video track's
    // non-key packets.
    if (index == videoTrackId_ && videoKeyframeOnly_ && !key) continue;
    if (!KeepSample(*sample)) continue;
    // The packet can skip the sink without overtaking others: the sink was found empty under
    // readMutex_, and Route adds to it only under that lock.
    if (index == trackId) {
      out.push_back(std::move(sample));
      return nullptr;
    }
    Route(sample);
  }
}

void MediaAssetReader::Route(const std::shared_ptr<MediaSample>& sample) {
  const int index = sample->packet->stream_index;
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(sinksMutex_);
    auto it = sinks_.find(index);
    if (it == sinks_.end()) {
      LLOG(I) << "add sink which has no ouput yet, id: " << index;
      it = sinks_.emplace(index, std::make_shared<Sink>()).first;
    }
    sink = it->second;
  }
  std::lock_guard<std::mutex> sinkLock(sink->mutex);
  if (sink->hasOutput) {
    sink->samples.push_back(sample);
    return;
  }
  // A parked run always starts at a key frame.
  if (sink->samples.empty() && !(sample->packet->flags & AV_PKT_FLAG_KEY)) return;
  sink->samples.push_back(sample);
  if (sink->samples.size() >= kParkedSampleLimit) sink->samples.pop_front();
}

void MediaAssetReader::EnsureSink(int trackId) {
  std::lock_guard<std::mutex> lock(sinksMutex_);
  if (sinks_.count(trackId) == 0) sinks_.emplace(trackId, std::make_shared<Sink>());
}

bool MediaAssetReader::HasSink(int trackId) {
  std::lock_guard<std::mutex> lock(sinksMutex_);
  return sinks_.count(trackId) > 0;
}

void MediaAssetReader::DropParkedSamples() {
  // Keeps a running read from parking a packet behind the clearing. The end flag and the request
  // marks stay as they are.
  std::lock_guard<std::mutex> readLock(readMutex_);
  std::lock_guard<std::mutex> lock(sinksMutex_);
  for (auto& [id, sink] : sinks_) {
    std::lock_guard<std::mutex> sinkLock(sink->mutex);
    sink->samples.clear();
  }
}

bool MediaAssetReader::IsPacketEOF(int trackId) {
  std::lock_guard<std::mutex> readLock(readMutex_);
  std::lock_guard<std::mutex> lock(sinksMutex_);
  auto it = sinks_.find(trackId);
  if (it != sinks_.end()) {
    std::lock_guard<std::mutex> sinkLock(it->second->mutex);
    // Queued samples come before the end flag: if the asset has ended with three audio packets
    // queued, video reports the end and audio does not.
    if (!it->second->samples.empty()) return false;
  }
  return packetEOF_;
}

}  // namespace vlm
