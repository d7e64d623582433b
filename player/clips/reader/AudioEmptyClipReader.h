// Plays an empty clip (a gap on an audio track) as silence, so that the audio track's mixer has
// input for every track up to the end of the time line: blocks of at most 1024 silent planar-float
// samples whose metadata marks them "isMuteAudioData", with media times that continue from block
// to block. One thread at a time; no threads of its own.
//
//   AudioEmptyClipReader reader(clip, kAudioSampleRate, kAudioChannelLayout);
//   std::shared_ptr<MediaSample> s;
//   while (!reader.NextSample(&s) && s) ...;   // s->frame_->pts: media time in ms
#pragma once

#include <cstdint>
#include <memory>

#include "av_toolbox/MediaSample.h"
#include "av_toolbox/iosource/media_error.h"
#include "clips/Clip.h"

namespace vlm {

class AudioEmptyClipReader {
 public:
  static constexpr int kMaxBlockSamples = 1024;

  AudioEmptyClipReader(std::shared_ptr<EmptyClip> clip, int sampleRate, uint64_t channelLayout);

  // Always success; an empty *out means the clip has ended.
  std::shared_ptr<Error> NextSample(std::shared_ptr<MediaSample>* out);
  // Media time (ms) of the next sample; no check against the clip.
  void Seek(double mediaTimeMs) { position_ = mediaTimeMs; }
  void Reset();

  double Position() const { return position_; }

 private:
  std::shared_ptr<EmptyClip> clip_;
  int sampleRate_;
  uint64_t channelLayout_;
  double position_;
};

}  // namespace vlm
