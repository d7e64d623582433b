// The real pipeline: the project's file sources, the video track reader and the audio track
// reader, with openal-soft as the output and the system's steady clock.
#include "clips/reader/AudioTrackReader.h"
#include "file_source/FileSource.h"
#include "playback/PlaybackPipeline.h"
#include "reading/PreviewerSourceManager.h"
#include "reading/VideoTrackReader.h"

namespace vlm {

namespace {

// Holds the manager by value, so the pointer Manager() returns is valid just as long as this
// object; whatever was built on it has to be dropped first.
class Sources : public PlaybackSources {
 public:
  Sources(const PlaybackPipeline::Tracks& tracks, const PreviewerOptions& options,
          const std::shared_ptr<PreviewCacheSession>& cacheSession)
      : manager_(tracks, options, cacheSession) {}

  SourceManager* Manager() override { return &manager_; }
  void InterruptAllIO() override { manager_.InterruptAllIO(); }
  // Two cases give false and leave *state untouched: no source is found for the part, or the
  // source has no asset. An asset that keeps no read-ahead state still gives true, with *state
  // empty.
  bool GetPartIOState(const std::string& trackName, int clipIndex, int part,
                      std::optional<IOState>* state) override {
    FileSource* source = manager_.GetSource(trackName, clipIndex, part);
    auto asset = source ? source->GetAsset() : nullptr;
    if (!asset) return false;
    *state = asset->GetIOState();
    return true;
  }

 private:
  PreviewerSourceManager manager_;
};

// Adapts the track reader to the engine's interface by plain forwarding. It owns the reader but
// not the sources, which it receives as a bare pointer.
class VideoReader : public PlaybackVideoReader {
 public:
  VideoReader(SourceManager* sources, const std::shared_ptr<RenderTrack>& track,
              const PreviewerOptions& options,
              const std::shared_ptr<PreviewCacheSession>& cacheSession, Reporter reporter)
      : reader_(sources, track, options, cacheSession, std::move(reporter)) {}

  int GetCurrentClipIndex() override { return reader_.CurrentClipIndex(); }
  std::shared_ptr<Error> PrepareCache(const CacheProgress& progress) override {
    return reader_.PrepareCache(progress);
  }
  void Seek(double mediaTimeMs) override { reader_.Seek(mediaTimeMs); }
  std::shared_ptr<Error> NextSampleGroup(std::shared_ptr<VideoSampleGroup>* group) override {
    return reader_.NextSampleGroup(group);
  }

 private:
  VideoTrackReader reader_;
};

// One reader serves all the audio tracks it is given and yields samples that are already mixed, so
// the engine handles a single audio stream however many tracks there are.
class AudioReader : public PlaybackAudioReader {
 public:
  AudioReader(SourceManager* sources, const PlaybackPipeline::Tracks& tracks,
              const PreviewerOptions& options)
      : reader_(sources, tracks, options) {}

  void Seek(double mediaTimeMs) override { reader_.Seek(mediaTimeMs); }
  std::shared_ptr<Error> NextSample(std::shared_ptr<MixedAudioSample>* sample) override {
    return reader_.NextSample(sample);
  }
  void SetBgmWeight(double weight) override { reader_.SetBgmWeight(weight); }
  void SetSpatialAudioRotation(float heading, float pitch, float bank) override {
    reader_.SetSpatialAudioRotation(heading, pitch, bank);
  }
  void SetAudioVolume(AudioTrackType type, int order, double volume) override {
    reader_.SetAudioVolume(type, order, volume);
  }

 private:
  AudioTrackReader reader_;
};

// Leaves CreateAudioOutput and GetSteadyClock at their base versions: a null output makes the
// engine build its player without one passed in, and the clock is the system's.
class RealPipeline : public PlaybackPipeline {
 public:
  std::shared_ptr<PlaybackSources> CreateSources(
      const Tracks& allTracks, const PreviewerOptions& options,
      const std::shared_ptr<PreviewCacheSession>& cacheSession) override {
    return std::make_shared<Sources>(allTracks, options, cacheSession);
  }
  std::shared_ptr<PlaybackVideoReader> CreateVideoReader(
      const std::shared_ptr<PlaybackSources>& sources, const std::shared_ptr<RenderTrack>& track,
      const PreviewerOptions& options, const std::shared_ptr<PreviewCacheSession>& cacheSession,
      PlaybackVideoReader::Reporter reporter) override {
    // Manager() hands over a bare pointer that takes no share in the sources, so the caller must
    // keep its shared_ptr for the life of the reader. CreateAudioReader relies on the same rule.
    return std::make_shared<VideoReader>(sources->Manager(), track, options, cacheSession,
                                         std::move(reporter));
  }
  std::shared_ptr<PlaybackAudioReader> CreateAudioReader(
      const std::shared_ptr<PlaybackSources>& sources, const Tracks& audioTracks,
      const PreviewerOptions& options) override {
    return std::make_shared<AudioReader>(sources->Manager(), audioTracks, options);
  }
};

}  // namespace

// A new factory each time; it has no state of its own, so nothing is shared between engines
// through it.
std::shared_ptr<PlaybackPipeline> PlaybackPipeline::Default() {
  return std::make_shared<RealPipeline>();
}

}  // namespace vlm
