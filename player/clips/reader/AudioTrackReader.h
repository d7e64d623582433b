// Turns every audio track of a playback project (the footage's own audio and the background
// music) into one stream of mixed audio. File clips are read through a FileClipFrameReader from
// their source, empty clips give silence through AudioEmptyClipReader; each file clip's samples
// pass its own filter chain (beamforming or spatial audio, denoise, volume, fade), every track
// sample passes the channel selection and enters one AudioMixer input whose id is the track's
// position in the list given to the constructor. Output: 48000 Hz stereo interleaved s16.
//
//   AudioTrackReader reader(sourceManager, audioTracks, options);   // already at 0
//   reader.Seek(startMs);
//   std::shared_ptr<MixedAudioSample> mixed;
//   while (!reader.NextSample(&mixed) && mixed) ...;                 // empty: the end
//
// Every operation runs on the engine's event thread; there is no lock. Each connected file clip
// reader decodes on its own producer thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioMixer.h"
#include "audio/AudioVolume.h"
#include "audio/BeamformingAudioFilter.h"
#include "audio/SisoFilter.h"
#include "audio/SpatialAudioFilter.h"
#include "engine/PreviewerOptionKey.h"
#include "engine/RenderTrack.h"
#include "engine/RenderTrackConfig.h"
#include "engine/SourceManager.h"
#include "reader/AudioEmptyClipReader.h"
#include "reader/FileClipFrameReader.h"

namespace vlm {

class AudioTrackReader {
 public:
  struct ClipState {
    std::shared_ptr<Clip> clip;  // a file clip: a private copy; an empty clip: the track's own
    std::shared_ptr<FileClipFrameReader> reader;
    std::shared_ptr<AudioEmptyClipReader> emptyReader;
    std::shared_ptr<SisoFilterChain> filterChain;
    std::list<std::shared_ptr<MediaSample>> pendingSamples;
    bool flushed = false;  // the chain has been drained at the clip's end
    std::shared_ptr<SpatialAudioFilter> spatialFilter;
    std::shared_ptr<BeamformingAudioFilter> beamformingFilter;
    std::shared_ptr<AudioVolume> volumeFilter;
    double volume = 1.0;

    std::shared_ptr<FileClip> GetFileClip() const;
  };

  struct TrackState {
    int index = -1;  // position in the constructor's list: the mixer input id
    std::string name;
    std::shared_ptr<RenderTrack> track;
    SourceManager* sourceManager = nullptr;
    std::vector<std::shared_ptr<ClipState>> clips;
    int openClip = -1;
    int currentClip = -1;
    double lastTime = kUntouchedTime;
    bool eof = false;
    bool mute = false;
  };

  // Smallest positive normal double: every track not yet read ties with the others.
  static constexpr double kUntouchedTime = 2.2250738585072014e-308;

  // `tracks` must not be empty. An option of the wrong type throws std::bad_cast.
  AudioTrackReader(SourceManager* sourceManager,
                   const std::vector<std::shared_ptr<RenderTrack>>& tracks,
                   const PreviewerOptions& options);
  ~AudioTrackReader();
  AudioTrackReader(const AudioTrackReader&) = delete;
  AudioTrackReader& operator=(const AudioTrackReader&) = delete;

  void Seek(double mediaTimeMs);
  // Success with an empty *out: every track has ended. Errors are sticky, across Seek too.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MixedAudioSample>* out);

  // The channel selection of options 4 (left off) and 5 (right off); the sample itself when
  // nothing is to be done.
  std::shared_ptr<MediaSample> PostFilter(const std::shared_ptr<MediaSample>& sample);
  void SetBgmWeight(double w);
  void SetAudioVolume(AudioTrackType type, int order, double volume);
  static bool IsLoopBgmTrack(std::shared_ptr<TrackState> state);
  void SetSpatialAudioRotation(float heading, float pitch, float bank);

  const std::vector<std::shared_ptr<TrackState>>& GetTrackStates() const { return trackStates_; }
  const std::shared_ptr<AudioMixer>& GetMixer() const { return mixer_; }

 private:
  void InitAudioMixer();
  void SeekTrack(int i, double mediaTimeMs);
  std::shared_ptr<Error> NextSampleOfTrack(int i, std::shared_ptr<MediaSample>* out);
  std::shared_ptr<Error> FailClip(const ClipState& state, const std::shared_ptr<Error>& error,
                                  const char* between);
  void LeaveClip(ClipState& state);
  std::vector<double> WeightsFor(double bgmWeight) const;

  SourceManager* sourceManager_;
  std::vector<std::shared_ptr<TrackState>> trackStates_;
  std::list<std::shared_ptr<MixedAudioSample>> mixedQueue_;
  std::shared_ptr<AudioMixer> mixer_;
  double bgmWeight_ = -1;
  double mixerStartTime_ = 0;
  bool readStarted_ = false;
  PreviewerOptions options_;
  bool disableLeftChannel_ = false;
  bool disableRightChannel_ = false;
  std::shared_ptr<Error> error_;
  float heading_ = 0;
  float pitch_ = 0;
  float bank_ = 0;
};

}  // namespace vlm
