// What the playback engine builds its pipeline from, behind one factory: the sources of all
// tracks, the video and audio track readers, the audio output and the steady clock every timed
// part of the pipeline runs on. PlaybackPipeline::Default() makes the real ones; tests hand the
// engine a factory of doubles and a ManualSteadyClock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioMixer.h"
#include "audio/audio_render.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "engine/PreviewCacheSession.h"
#include "engine/PreviewerNotifyType.h"
#include "engine/PreviewerOptionKey.h"
#include "engine/PreviewerStateReport.h"
#include "engine/RenderTrack.h"
#include "engine/RenderTrackConfig.h"
#include "engine/SourceManager.h"
#include "engine/SteadyClock.h"
#include "iosource/media_error.h"

namespace vlm {

// The sources of every track of one project. Its containers do not change after construction,
// so lookups are safe from the buffering reporter's thread; InterruptAllIO comes from Release's.
class PlaybackSources {
 public:
  virtual ~PlaybackSources() = default;
  // What the track readers look their sources up in; null for doubles that need none.
  virtual SourceManager* Manager() = 0;
  // Makes every source's blocked I/O return, now and from then on.
  virtual void InterruptAllIO() = 0;
  // False when the part has no media asset (yet); otherwise *state is the asset's read-ahead
  // state, empty when the asset keeps none.
  virtual bool GetPartIOState(const std::string& trackName, int clipIndex, int part,
                              std::optional<IOState>* state) = 0;
};

class PlaybackVideoReader {
 public:
  // (type, value, extra, domain, description, data), sent on the reader's thread.
  using Reporter = PreviewerNotifier;
  // (clip index, fraction of the track's clips done).
  using CacheProgress = std::function<void(int, double)>;

  virtual ~PlaybackVideoReader() = default;
  virtual int GetCurrentClipIndex() = 0;
  virtual std::shared_ptr<Error> PrepareCache(const CacheProgress& progress) = 0;
  virtual void Seek(double mediaTimeMs) = 0;
  // Success with an empty *group: the end of the track.
  virtual std::shared_ptr<Error> NextSampleGroup(std::shared_ptr<VideoSampleGroup>* group) = 0;
};

class PlaybackAudioReader {
 public:
  virtual ~PlaybackAudioReader() = default;
  virtual void Seek(double mediaTimeMs) = 0;
  // Success with an empty *sample: every track has ended.
  virtual std::shared_ptr<Error> NextSample(std::shared_ptr<MixedAudioSample>* sample) = 0;
  virtual void SetBgmWeight(double weight) = 0;
  virtual void SetSpatialAudioRotation(float heading, float pitch, float bank) = 0;
  virtual void SetAudioVolume(AudioTrackType type, int order, double volume) = 0;
};

class PlaybackPipeline {
 public:
  using Tracks = std::vector<std::shared_ptr<RenderTrack>>;

  virtual ~PlaybackPipeline() = default;

  virtual std::shared_ptr<PlaybackSources> CreateSources(
      const Tracks& allTracks, const PreviewerOptions& options,
      const std::shared_ptr<PreviewCacheSession>& cacheSession) = 0;
  virtual std::shared_ptr<PlaybackVideoReader> CreateVideoReader(
      const std::shared_ptr<PlaybackSources>& sources, const std::shared_ptr<RenderTrack>& track,
      const PreviewerOptions& options, const std::shared_ptr<PreviewCacheSession>& cacheSession,
      PlaybackVideoReader::Reporter reporter) = 0;
  virtual std::shared_ptr<PlaybackAudioReader> CreateAudioReader(
      const std::shared_ptr<PlaybackSources>& sources, const Tracks& audioTracks,
      const PreviewerOptions& options) = 0;
  // The audio player's output; null: openal-soft's.
  virtual std::shared_ptr<AudioRender> CreateAudioOutput() { return nullptr; }
  virtual std::shared_ptr<SteadyClock> GetSteadyClock() { return SteadyClock::System(); }

  // The readers and sources of the real reading pipeline.
  static std::shared_ptr<PlaybackPipeline> Default();
};

}  // namespace vlm
