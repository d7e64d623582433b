// Turns one media asset into per-track packet streams, driven by the outputs: an output that
// needs a packet reads the asset on its own thread until one of its track arrives, parking the
// other tracks' packets in their sinks. A seek empties the sinks and leaves a discontinuity
// marker for outputs that have been reading.
//
//   auto reader = std::make_shared<MediaAssetReader>(asset);   // a loaded asset
//   reader->AddOutput(videoOutput);                           // one output per track
//   if (auto err = reader->StartReading()) ...
//   videoOutput->NextSample(sample);
//
// Sinks of tracks without an output keep at most 99 packets; those of tracks with an output are
// unbounded, so every output must be pulled.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "IMediaAssetReader.h"
#include "MediaAssetReaderOutput.h"
#include "av_toolbox/AbstractMediaAsset.h"

namespace vlm {

class MediaAssetReader : public IMediaAssetReader,
                         public std::enable_shared_from_this<MediaAssetReader> {
 public:
  static const char kMediaAssetReaderDomain[];  // prefix + ".kfx.MediaAssetReader"

  explicit MediaAssetReader(std::shared_ptr<AbstractMediaAsset> asset);

  // Calls the output's Init; its failure is reported by StartReading. A second output for one
  // track is a failed check.
  void AddOutput(const std::shared_ptr<MediaAssetReaderOutput>& output);
  // Detaches the output (its queued packets dropped) so that the track can take a new one.
  void RemoveOutput(const std::shared_ptr<MediaAssetReaderOutput>& output);
  std::shared_ptr<Error> StartReading();
  std::shared_ptr<Error> Seek(int streamIndex, int64_t timestamp, int flags);
  void SetVideoKeyframeOnly(bool keyframeOnly) { videoKeyframeOnly_ = keyframeOnly; }

  std::shared_ptr<Error> AppendOutputSample(
      int trackId, std::vector<std::shared_ptr<MediaSample>>& out) override;
  bool IsPacketEOF(int trackId) override;

  struct Sink {
    bool hasOutput = false;
    bool hasRequested = false;
    std::shared_ptr<Error> error;
    std::list<std::shared_ptr<MediaSample>> samples;
    std::mutex mutex;
  };

 protected:
  // Whether a sample just read from the asset goes on to its track; run under the read mutex.
  virtual bool KeepSample(const MediaSample& /*sample*/) { return true; }
  // Creates the sink of a track (no output) when there is none yet.
  void EnsureSink(int trackId);
  bool HasSink(int trackId);
  // Empties every sink without leaving a marker; the asset is not touched.
  void DropParkedSamples();

 private:
  // Moves every parked sample to `out`; false when there was none. Sink mutex not held.
  static bool TakeAll(Sink& sink, std::vector<std::shared_ptr<MediaSample>>& out);
  void Route(const std::shared_ptr<MediaSample>& sample);

  std::shared_ptr<AbstractMediaAsset> asset_;
  std::map<int, std::shared_ptr<Sink>> sinks_;
  std::mutex sinksMutex_;
  std::mutex readMutex_;
  bool packetEOF_ = false;
  int videoTrackId_ = -1;
  std::atomic<bool> videoKeyframeOnly_{false};
};

}  // namespace vlm
