/*
 * Cuts a gap into blocks of silence, each starting where the last one ended. The position carries
 * the state between calls: NextSample reads and advances it, while Seek and Reset move it.
 */
#include "AudioEmptyClipReader.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "av_toolbox/frame_util.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vlm {

AudioEmptyClipReader::AudioEmptyClipReader(std::shared_ptr<EmptyClip> clip, int sampleRate,
                                           uint64_t channelLayout)
    : clip_(std::move(clip)),
      sampleRate_(sampleRate),
      channelLayout_(channelLayout),
      position_(clip_->mediaStart) {}

void AudioEmptyClipReader::Reset() { position_ = clip_->mediaStart; }

std::shared_ptr<Error> AudioEmptyClipReader::NextSample(std::shared_ptr<MediaSample>* out) {
  out->reset();
  const double remaining = clip_->ClipRangeEnd() - position_;
  // Written as a negation so that NaN ends the clip too.
  if (!(remaining > 0)) return nullptr;
  // The min is taken in double: a long gap times the rate does not fit an int.
  const double wanted = std::min(remaining * sampleRate_ / 1000, double{kMaxBlockSamples});
  const int n = static_cast<int>(wanted);
  // Less than one sample left is the end: 0.02 ms at 48000 Hz gives 0.96, cut to 0.
  if (n <= 0) return nullptr;
  std::shared_ptr<AVFrame> frame =
      NewAudioFrame(channelLayout_, sampleRate_, n, AV_SAMPLE_FMT_FLTP);
  if (!frame) return NewAVError(AVERROR(ENOMEM), "AudioEmptyClipReader NewAudioFrame failed");
  const double start = std::round(position_);
  frame->pts = static_cast<int64_t>(start);
  auto sample = std::make_shared<MediaSample>(frame);
  MediaSampleMeta& meta = *sample->meta;
  meta.track_name = clip_->trackName;
  meta.clip_index = clip_->index;
  meta.media_time_ms = start;
  meta.metadata["isMuteAudioData"] = true;
  *out = std::move(sample);
  // Advances by the unrounded length so that rounding does not add up: 1024 samples at 48000 Hz
  // last 21.33 ms, and pts from 0 run 0, 21, 43, 64.
  position_ += n * 1000.0 / sampleRate_;
  return nullptr;
}

}  // namespace vlm
