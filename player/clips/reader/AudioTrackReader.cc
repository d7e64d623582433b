/*
 * Mixes several audio tracks into one stream on demand: NextSample picks the live track that is
 * furthest behind, takes one filtered sample from it, feeds the mixer and returns what the mixer
 * gives back. Seek comes before reading because it builds the filter chains and picks each track's
 * starting clip; the constructor already runs it for 0. Within a track, currentClip is the clip
 * wanted and openClip the one in use, and NextSampleOfTrack brings the second up to the first.
 * Volumes, music weight and rotation are stored as well as passed on, so a later Seek rebuilds
 * filters and mixer with them.
 */
#include "AudioTrackReader.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "audio/AFadeFilter.h"
#include "audio/RnnDenoise.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vlm {
namespace {

constexpr AVRational kMsTimeBase{1, 1000};
const PreviewerOptionKey kDisableLeftChannel = static_cast<PreviewerOptionKey>(4);
const PreviewerOptionKey kDisableRightChannel = static_cast<PreviewerOptionKey>(5);
const PreviewerOptionKey kForceSpatialAudio = static_cast<PreviewerOptionKey>(11);
const PreviewerOptionKey kBeamformLevel = static_cast<PreviewerOptionKey>(1058);
const char kMuteKey[] = "isMuteAudioData";

// A sample without the key counts as audible. A value under the key that is not a bool makes
// any_cast throw.
bool IsMuteSample(const MediaSample& sample) {
  auto it = sample.meta->metadata.find(kMuteKey);
  return it != sample.meta->metadata.end() && any_cast<bool>(it->second);
}

}  // namespace

// Null when the clip is not a FileClip; the volume methods use this to pass over empty clips.
std::shared_ptr<FileClip> AudioTrackReader::ClipState::GetFileClip() const {
  return std::dynamic_pointer_cast<FileClip>(clip);
}

AudioTrackReader::AudioTrackReader(SourceManager* sourceManager,
                                   const std::vector<std::shared_ptr<RenderTrack>>& tracks,
                                   const PreviewerOptions& options)
    : sourceManager_(sourceManager), options_(options) {
  if (options_.count(kDisableLeftChannel) > 0) {
    disableLeftChannel_ = any_cast<bool>(options_.at(kDisableLeftChannel));
    LLOG(I) << "disable left channel? " << (disableLeftChannel_ ? "yes" : "no");
  }
  if (options_.count(kDisableRightChannel) > 0) {
    disableRightChannel_ = any_cast<bool>(options_.at(kDisableRightChannel));
    LLOG(I) << "disable right channel? " << (disableRightChannel_ ? "yes" : "no");
  }
  LCHECK(!tracks.empty()) << "AudioTrackReader without audio tracks";

  for (size_t i = 0; i < tracks.size(); ++i) {
    const std::shared_ptr<RenderTrack>& track = tracks[i];
    auto state = std::make_shared<TrackState>();
    // The id is the position in `tracks`, not in trackStates_. The two differ once a track is
    // dropped below: with the middle one of three unreadable, trackStates_ holds the ids 0 and 2.
    state->index = static_cast<int>(i);
    state->name = track->GetUniqueName();
    state->track = track;
    state->sourceManager = sourceManager_;
    bool readable = false;
    const int count = track->GetClipCount();
    for (int l = 0; l < count; ++l) {
      std::shared_ptr<Clip> clip = track->GetClip(l);
      auto clipState = std::make_shared<ClipState>();
      if (clip->GetClipType() == ClipType::FILE) {
        // The copy is shared with its reader, so a seek position set on it in SeekTrack reaches
        // the reader, while the track's own clip object is not the one being moved.
        auto copy = std::make_shared<FileClip>(*std::static_pointer_cast<FileClip>(clip));
        // The reader keeps the source as a raw pointer and uses it from its producer thread, so
        // the source has to stay valid for as long as the reader is connected.
        FileSource* source = sourceManager_->GetSource(state->name, copy->index, 0);
        clipState->clip = copy;
        clipState->reader = std::make_shared<FileClipFrameReader>(copy, source, nullptr, options_);
        clipState->volume = copy->Config().volume;
        readable = true;
      } else if (clip->GetClipType() == ClipType::EMPTY) {
        auto empty = std::static_pointer_cast<EmptyClip>(clip);
        clipState->clip = empty;
        clipState->emptyReader =
            std::make_shared<AudioEmptyClipReader>(empty, kAudioSampleRate, kAudioChannelLayout);
        clipState->volume = 1.0;
        readable = true;
      } else {
        // Kept as a state without a reader, so clip positions stay those of the track; it
        // ends at once when reached.
        clipState->clip = clip;
        LLOG(E) << "audio track: " << state->name << " skips clip " << clip->GetName()
                << " of type " << clip->GetClipType();
      }
      state->clips.push_back(std::move(clipState));
    }
    // One file or empty clip is enough to keep the track. A kept track therefore has at least one
    // clip, which SeekTrack relies on when it falls back to the last one.
    if (!readable) {
      LLOG(E) << "!! track: " << state->name << " has no valid clip";
      continue;
    }
    trackStates_.push_back(std::move(state));
  }

  for (const auto& state : trackStates_) {
    // With several music tracks the last one's weight is used for all of them. With none,
    // bgmWeight_ stays negative and WeightsFor leaves each track its own weight.
    if (state->track->IsBgm()) bgmWeight_ = state->track->GetAudioWeight();
  }
  InitAudioMixer();
  Seek(0);
}

// Disconnects explicitly because a reader's own destructor stops its producer but does not call
// CloseOutput on the adapter.
AudioTrackReader::~AudioTrackReader() {
  for (const auto& track : trackStates_) {
    for (const auto& clip : track->clips) {
      if (clip->reader) clip->reader->Disconnect();
    }
  }
}

// Gives one weight per entry of trackStates_, in that order. A negative bgmWeight means no
// override. Otherwise music tracks get it, other tracks of type AUDIO get the rest, and tracks of
// further types keep their own: 0.3 gives music 0.3 and a plain audio track 0.7.
std::vector<double> AudioTrackReader::WeightsFor(double bgmWeight) const {
  std::vector<double> weights;
  for (const auto& state : trackStates_) {
    double weight = state->track->GetAudioWeight();
    if (bgmWeight >= 0) {
      if (state->track->IsBgm()) {
        weight = bgmWeight;
      } else if (state->track->GetType() == AVType::AUDIO) {
        weight = 1 - bgmWeight;
      }
    }
    weights.push_back(weight);
  }
  return weights;
}

void AudioTrackReader::InitAudioMixer() {
  mixer_.reset();
  mixer_ = std::make_shared<AudioMixer>(kAudioSampleRate, AV_SAMPLE_FMT_S16, kAudioChannelLayout);
  // weights[i] goes with trackStates_[i], while the mixer input is named by that state's index,
  // which may be larger than i. The millisecond time base matches the frames of file clips, whose
  // pts is their rounded media time.
  const std::vector<double> weights = WeightsFor(bgmWeight_);
  for (size_t i = 0; i < trackStates_.size(); ++i) {
    mixer_->AddTrack(trackStates_[i]->index, kMsTimeBase, kAudioSampleRate, AV_SAMPLE_FMT_FLTP,
                     kAudioChannelLayout, weights[i]);
  }
}

void AudioTrackReader::Seek(double mediaTimeMs) {
  // The seek to 0 made by the constructor keeps the mixer that was just built. Once a sample has
  // been asked for, the mixer may hold audio of the old position and is replaced.
  if (std::fabs(mediaTimeMs - mixerStartTime_) > 1e-6 || readStarted_) InitAudioMixer();
  for (const auto& track : trackStates_) {
    for (const auto& clip : track->clips) {
      if (clip->reader) {
        // Disconnect comes before the source is touched: it stops the producer thread that reads
        // from this source, which would otherwise still be running during Reset.
        clip->reader->Disconnect();
        FileSource* source = clip->reader->GetSource();
        if (source != nullptr) {
          source->Reset(AVType::AUDIO);
          source->DisposeUnderlyingResource(AVMEDIA_TYPE_AUDIO);
        }
      } else if (clip->emptyReader) {
        clip->emptyReader->Reset();
      }
    }
  }
  // Audio mixed before the seek must not come out after it.
  mixedQueue_.clear();
  for (const auto& track : trackStates_) {
    // Puts the tracks level again, so that NextSample starts with the first one and tracks that
    // had ended are read once more.
    track->lastTime = kUntouchedTime;
    track->eof = false;
  }
  for (size_t i = 0; i < trackStates_.size(); ++i) SeekTrack(static_cast<int>(i), mediaTimeMs);
}

// Rebuilds the filter chain of every file clip in the track, not just of the one at the seek time,
// because playback runs on into the later clips. Then it chooses the starting clip and positions
// that one alone.
void AudioTrackReader::SeekTrack(int i, double mediaTimeMs) {
  TrackState& track = *trackStates_[static_cast<size_t>(i)];
  const bool forceSpatial = GetOption<bool>(options_, kForceSpatialAudio, false);
  for (const auto& state : track.clips) {
    if (!state->reader) continue;
    std::shared_ptr<FileClip> clip = state->GetFileClip();
    // Drops the position left by an earlier seek, so that a clip reached by playing on does not
    // start from there.
    clip->ResetSeekTime();
    const FileClipConfig& config = clip->Config();
    std::vector<std::shared_ptr<SisoFilter>> filters;
    // Mode 1 goes first, so such a clip gets beamforming even when spatial audio is forced. The
    // current rotation is handed to the new filter at once, since SetSpatialAudioRotation only
    // reaches filters that exist when it is called.
    if (config.audioMode == 1) {
      const int level = GetOption<int>(options_, kBeamformLevel,
                                       BeamformingAudioFilter::DefaultBeamformLevel());
      state->beamformingFilter = std::make_shared<BeamformingAudioFilter>(level, kMsTimeBase);
      state->beamformingFilter->SetRotation(heading_, pitch_, bank_);
      filters.push_back(state->beamformingFilter);
    } else if ((forceSpatial || config.audioMode == 3) && SpatialAudioFilter::IsAailable()) {
      state->spatialFilter = std::make_shared<SpatialAudioFilter>(true, kMsTimeBase);
      state->spatialFilter->SetRotation(heading_, pitch_, bank_);
      filters.push_back(state->spatialFilter);
    }
    if (config.enableDenoise) {
      filters.push_back(std::make_shared<RnnDenoiseFilter>(config.denoiseBgmWeight,
                                                           config.denoiseVoiceWeight, kMsTimeBase));
    }
    // Built from state->volume rather than from the clip's configuration, so a volume set during
    // playback survives the seek.
    state->volumeFilter = std::make_shared<AudioVolume>(state->volume, kMsTimeBase);
    filters.push_back(state->volumeFilter);
    const double fadeIn = std::round(config.audioFadeInMs);
    const double fadeOut = std::round(config.audioFadeOutMs);
    // The lengths are rounded first: a fade of 0.4 ms becomes 0 and, with no other fade, adds no
    // filter. The fade is placed on the media timeline, between the clip's start and its range
    // end.
    if (fadeIn > 0 || fadeOut > 0) {
      filters.push_back(std::make_shared<AFadeFilter>(
          static_cast<int64_t>(fadeIn), static_cast<int64_t>(fadeOut),
          std::llround(clip->mediaStart), std::llround(clip->ClipRangeEnd()), kMsTimeBase));
    }
    state->filterChain = std::make_shared<SisoFilterChain>(filters);
    // Leftovers of the previous run are dropped together with the old chain; a flushed flag still
    // set would make NextSampleOfTrack skip the clip.
    state->flushed = false;
    state->pendingSamples.clear();
  }

  const int n = static_cast<int>(track.clips.size());
  // The last clip is the fallback when no range contains the time, for example past the track's
  // end. Ranges are half-open: with clips at [0, 1000) and [1000, 2000), a seek to 1000 picks the
  // second.
  int chosen = n - 1;
  for (int c = 0; c < n; ++c) {
    const Clip& clip = *track.clips[static_cast<size_t>(c)]->clip;
    if (clip.mediaStart <= mediaTimeMs && mediaTimeMs < clip.ClipRangeEnd()) {
      chosen = c;
      break;
    }
  }
  ClipState& state = *track.clips[static_cast<size_t>(chosen)];
  if (state.reader) {
    std::shared_ptr<FileClip> clip = state.GetFileClip();
    // The clip is moved first, because the source's seek time is then computed from the clip's new
    // read position.
    clip->SeekToMediaTime(mediaTimeMs);
    if (FileSource* source = state.reader->GetSource()) {
      source->SetSeekTime(clip->GetReadStartSrcTime().first, AVType::AUDIO);
    }
  } else if (state.emptyReader) {
    state.emptyReader->Seek(mediaTimeMs);
  }
  track.currentClip = chosen;
  // Marks that no clip is in use, so the next read connects the chosen one without trying to leave
  // another.
  track.openClip = -1;
}

// Each round moves one sample from a track into the mixer. The mixer may answer with nothing or
// with several samples, so the loop goes on until the queue has one, every track has ended or an
// error occurs.
std::shared_ptr<Error> AudioTrackReader::NextSample(std::shared_ptr<MixedAudioSample>* out) {
  out->reset();
  if (error_) return error_;
  readStarted_ = true;
  for (;;) {
    if (!mixedQueue_.empty()) {
      *out = std::move(mixedQueue_.front());
      mixedQueue_.pop_front();
      return nullptr;
    }
    int picked = -1;
    for (size_t i = 0; i < trackStates_.size(); ++i) {
      const TrackState& t = *trackStates_[i];
      if (t.eof) continue;
      // The track with the smallest time is fed next, which keeps the mixer inputs close together:
      // at 40 ms and 21 ms the second is read. The strict comparison gives ties to the earlier
      // track.
      if (picked < 0 || t.lastTime < trackStates_[static_cast<size_t>(picked)]->lastTime) {
        picked = static_cast<int>(i);
      }
    }
    if (picked < 0) return nullptr;
    TrackState& track = *trackStates_[static_cast<size_t>(picked)];

    std::shared_ptr<MediaSample> sample;
    if (auto error = NextSampleOfTrack(picked, &sample)) return error;
    if (sample) {
      sample = PostFilter(sample);
      track.lastTime = sample->meta->media_time_ms;
      mixer_->SendSample(track.index, sample);
      // The flag is that of the newest sample and is kept after the track ends, so an ended track
      // still counts in allMute with its last value.
      track.mute = IsMuteSample(*sample);
    } else {
      track.eof = true;
      // The mixer is told of the end and asked for output in the same round, so that what it
      // releases is queued before the loop finds no live track.
      mixer_->SendEOF(track.index);
    }

    std::vector<std::shared_ptr<MixedAudioSample>> mixed;
    if (auto error = mixer_->RecvSamples(mixed)) {
      error->desc = "AudioMixer failed. " + error->desc;
      error_ = error;
      return error_;
    }
    // Mixed output is marked mute when the latest sample of every track was mute; one audible
    // track is enough to clear it.
    bool allMute = true;
    for (const auto& t : trackStates_) allMute = allMute && t->mute;
    for (auto& m : mixed) {
      m->sample->meta->metadata[kMuteKey] = allMute;
      mixedQueue_.push_back(std::move(m));
    }
  }
}

// Puts the clip's name in front of the description, changing the given error object itself, and
// stores it in error_, so later NextSample calls return it without reading.
std::shared_ptr<Error> AudioTrackReader::FailClip(const ClipState& state,
                                                  const std::shared_ptr<Error>& error,
                                                  const char* between) {
  error->desc = state.clip->GetName() + between + error->desc;
  error_ = error;
  return error_;
}

// Disconnects before disposing of the audio resource, as the producer thread may still be using
// it. The filter chain goes too; the clip needs SeekTrack to get a new one.
void AudioTrackReader::LeaveClip(ClipState& state) {
  if (state.reader) {
    state.reader->Disconnect();
    if (FileSource* source = state.reader->GetSource()) {
      source->DisposeUnderlyingResource(AVMEDIA_TYPE_AUDIO);
    }
  }
  state.filterChain.reset();
}

// Returns the track's next filtered sample, or an empty *out without an error once its clips are
// used up. A finished clip is left by setting currentClip one further and looping: the top of the
// loop then closes the old clip and connects the next, so one call can pass over several clips.
std::shared_ptr<Error> AudioTrackReader::NextSampleOfTrack(int i,
                                                           std::shared_ptr<MediaSample>* out) {
  out->reset();
  TrackState& track = *trackStates_[static_cast<size_t>(i)];
  const int n = static_cast<int>(track.clips.size());
  for (;;) {
    const int k = track.openClip;
    // After the last clip openClip equals n and stays there until a seek, so further calls end
    // here.
    if (k >= n) return nullptr;
    if (k != track.currentClip) {
      if (k != -1) LeaveClip(*track.clips[static_cast<size_t>(k)]);
      track.openClip = track.currentClip;
      if (track.openClip >= n) return nullptr;
      ClipState& opened = *track.clips[static_cast<size_t>(track.openClip)];
      if (opened.reader) {
        if (auto error = opened.reader->Connect()) return FailClip(opened, error, "");
      }
    }
    ClipState& state = *track.clips[static_cast<size_t>(track.openClip)];
    if (state.reader) {
      // One input may yield several filtered samples or none. They wait here and are all handed
      // out before the reader is asked again or the clip is left.
      if (!state.pendingSamples.empty()) {
        *out = std::move(state.pendingSamples.front());
        state.pendingSamples.pop_front();
        return nullptr;
      }
      if (state.flushed) {
        track.currentClip = track.openClip + 1;
        continue;
      }
      std::shared_ptr<MediaSample> s;
      if (auto error = state.reader->NextSample(&s)) return FailClip(state, error, "");
      MediaSampleList outs;
      if (!s) {
        // Drained once, so that what the fade, volume and denoise stages still hold at the
        // clip's end is heard before the next clip starts.
        state.flushed = true;
      }
      if (state.filterChain) {
        // At the clip's end `s` is null, and passing it on is what drains the chain. The samples
        // this yields are queued, and the flushed check moves to the next clip once they are gone.
        if (auto error = state.filterChain->Filter(s, outs)) {
          return FailClip(state, error, " Filter failed. ");
        }
      }
      for (auto& o : outs) state.pendingSamples.push_back(std::move(o));
      continue;
    }
    if (state.emptyReader) {
      std::shared_ptr<MediaSample> s;
      if (auto error = state.emptyReader->NextSample(&s)) return FailClip(state, error, "");
      if (!s) {
        track.currentClip = track.openClip + 1;
        continue;
      }
      *out = std::move(s);
      return nullptr;
    }
    // A clip of a kind an audio track cannot play.
    track.currentClip = track.openClip + 1;
  }
}

// Builds a new frame holding just the channel that stays on, so the incoming frame is not altered.
// Anything but two channels in FLTP or S16 is passed through unchanged with a warning.
std::shared_ptr<MediaSample> AudioTrackReader::PostFilter(
    const std::shared_ptr<MediaSample>& sample) {
  if (!disableLeftChannel_ && !disableRightChannel_) return sample;
  const AVFrame* frame = sample->frame_.get();
  if (frame == nullptr || frame->ch_layout.nb_channels != 2) {
    LLOG(W) << "source has only one channel, can't disalbe any channel";
    return sample;
  }
  const auto format = static_cast<AVSampleFormat>(frame->format);
  if (format != AV_SAMPLE_FMT_FLTP && format != AV_SAMPLE_FMT_S16) {
    LLOG(W) << "sample format not support to select channel: " << frame->format;
    return sample;
  }
  std::shared_ptr<AVFrame> copy =
      NewAudioFrame(kAudioChannelLayout, frame->sample_rate, frame->nb_samples, format);
  if (!copy) {
    LLOG(E) << "select channel: NewAudioFrame failed";
    return sample;
  }
  av_frame_copy_props(copy.get(), frame);
  const int n = frame->nb_samples;
  // FLTP is planar, with left in data[0] and right in data[1], so a whole plane is copied. S16 is
  // interleaved: sample s has left at 2s and right at 2s + 1, so sample 3 is at 6 and 7.
  if (format == AV_SAMPLE_FMT_FLTP) {
    const size_t bytes = static_cast<size_t>(n) * sizeof(float);
    if (disableRightChannel_) std::memcpy(copy->data[0], frame->data[0], bytes);
    if (disableLeftChannel_) std::memcpy(copy->data[1], frame->data[1], bytes);
  } else {
    const auto* in = reinterpret_cast<const int16_t*>(frame->data[0]);
    auto* o = reinterpret_cast<int16_t*>(copy->data[0]);
    for (int s = 0; s < n; ++s) {
      if (disableRightChannel_) o[2 * s] = in[2 * s];
      if (disableLeftChannel_) o[2 * s + 1] = in[2 * s + 1];
    }
  }
  auto result = std::make_shared<MediaSample>(copy);
  *result->meta = *sample->meta;
  return result;
}

void AudioTrackReader::SetBgmWeight(double w) {
  if (!mixer_) {
    LLOG(W) << "SetBgmWeight with null mixer";
    return;
  }
  bool hasBgm = false;
  for (const auto& state : trackStates_) hasBgm = hasBgm || state->track->IsBgm();
  if (!hasBgm) {
    LLOG(W) << "Ignore SetBgmWeight, AudioTrackReader has no bgm track";
    return;
  }
  // Kept for the next InitAudioMixer as well, since a mixer rebuilt by Seek would otherwise return
  // to the old balance.
  bgmWeight_ = w;
  mixer_->UpdateWeights(WeightsFor(w));
}

namespace {

// The stored value is for filters built by a later seek, the direct update for the one in use now.
// Before the clip has a filter, storing is enough.
void ApplyVolume(AudioTrackReader::ClipState& state, double volume) {
  state.volume = volume;
  if (state.volumeFilter) state.volumeFilter->UpdateVolume(volume);
}

}  // namespace

// Acts on the first track of the wanted kind. `order` means two things: for original audio it is
// the clip's position in the track, for music it is matched against the order in the clip's
// configuration. A looping music track ignores it.
void AudioTrackReader::SetAudioVolume(AudioTrackType type, int order, double volume) {
  std::shared_ptr<TrackState> track;
  for (const auto& state : trackStates_) {
    const bool bgm = state->track->IsBgm();
    if ((type == AudioTrackType::Original && !bgm) || (type == AudioTrackType::BGM && bgm)) {
      track = state;
      break;
    }
  }
  if (!track) {
    LLOG(E) << "can't find TrackState with track:" << AudioTrackTypeToString(type);
    return;
  }
  const int count = static_cast<int>(track->clips.size());
  if (type == AudioTrackType::Original) {
    if (order < 0 || order >= count) {
      LLOG(E) << "find original clip failed, index: " << order << " clipCount:" << count;
      return;
    }
    ApplyVolume(*track->clips[static_cast<size_t>(order)], volume);
    LLOG(I) << "set original clip: " << order << " volume: " << volume;
    return;
  }
  if (IsLoopBgmTrack(track)) {
    for (const auto& state : track->clips) {
      if (state->reader) ApplyVolume(*state, volume);
    }
    LLOG(I) << "set loop bgm clip volume, " << " volume: " << volume;
    return;
  }
  bool found = false;
  // Several clips may carry the same order, so the search goes on after a match and changes them
  // all.
  for (const auto& state : track->clips) {
    std::shared_ptr<FileClip> clip = state->GetFileClip();
    if (clip && clip->Config().order == order) {
      ApplyVolume(*state, volume);
      found = true;
    }
  }
  if (found) {
    LLOG(I) << "set bgm clip volume, order " << order << " volume: " << volume;
  } else {
    LLOG(E) << "find bgm clip failed, bgm order: " << order;
  }
}

// Clips with an order of 0 or more are passed over, and the first other clip decides: a file clip
// with a negative order means a loop, an empty clip does not. Orders 0, 1, -1 give true; 0, 1
// alone give false.
bool AudioTrackReader::IsLoopBgmTrack(std::shared_ptr<TrackState> state) {
  if (!state || state->clips.empty()) return false;
  for (const auto& clipState : state->clips) {
    std::shared_ptr<FileClip> clip = clipState->GetFileClip();
    if (clip && clip->Config().order >= 0) continue;
    return clip != nullptr;
  }
  return false;
}

// The angles are stored for filters that a later seek creates and passed at once to those that
// exist.
void AudioTrackReader::SetSpatialAudioRotation(float heading, float pitch, float bank) {
  heading_ = heading;
  pitch_ = pitch;
  bank_ = bank;
  for (const auto& track : trackStates_) {
    for (const auto& state : track->clips) {
      if (state->spatialFilter) state->spatialFilter->SetRotation(heading, pitch, bank);
      if (state->beamformingFilter) state->beamformingFilter->SetRotation(heading, pitch, bank);
    }
  }
}

}  // namespace vlm
