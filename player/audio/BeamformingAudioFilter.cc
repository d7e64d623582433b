/*
 * Reduces four-channel audio to its first two channels, or hands samples through untouched. Filter
 * is the entry point: the first frame it sees settles the input format and whether the channel
 * count fits, and a misfit turns selection off for the rest of the object's life. In mode 0 frames
 * go to BFSelectTwoChannels, which makes interleaved audio planar through a resampler, and
 * AppendTwoChannels then copies two planes into a new stereo frame. The resampler can hold samples
 * back, so a null sample at the end is needed to flush it.
 */
#include "audio/BeamformingAudioFilter.h"

#include <cstring>

#include "audio/outside_audio_libs.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vlm {
namespace {
constexpr float kPi = 3.1415927f;

void PassThrough(const std::shared_ptr<MediaSample>& sample, MediaSampleList& out) {
  if (sample) out.push_back(sample);
}
}  // namespace

BeamformingAudioFilter::BeamformingAudioFilter(int beamform_level,
                                               const AVRational& output_time_base)
    : SisoFilter(AVRational{1, 1000}),
      beamformLevel_(beamform_level),
      outputTimeBase_(output_time_base) {
  if (MobvoiDspWrapper::LibAvailable()) {
    mode_ = 1;
    // Levels run from 0 to 2, and one outside that range, such as 5, is replaced by 1.
    if (beamformLevel_ < 0 || beamformLevel_ > 2) {
      LLOG(W) << "invalid beamform level: " << beamformLevel_;
      beamformLevel_ = 1;
    }
    LLOG(I) << "select beamform::MobvoiDsp, beamform level " << beamformLevel_
            << ", output timebase {" << outputTimeBase_.num << ", " << outputTimeBase_.den << "}";
  } else {
    LLOG(I) << "select beamform::left/right, output timebase {" << outputTimeBase_.num << ", "
            << outputTimeBase_.den << "}";
  }
}

BeamformingAudioFilter::~BeamformingAudioFilter() {
  if (mode_ == 1 && handle_ != nullptr) MobvoiDspWrapper::MobvoiDspCleanup(handle_);
}

void BeamformingAudioFilter::SetRotation(float heading, float pitch, float bank) {
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected too. A
  // rejected heading leaves all three angles as they were.
  if (!(heading >= -kPi && heading <= kPi)) {
    LLOG(W) << "invalid value: heading " << heading;
    return;
  }
  heading_ = heading;
  pitch_ = pitch;
  bank_ = bank;
}

std::shared_ptr<Error> BeamformingAudioFilter::Filter(const std::shared_ptr<MediaSample>& sample,
                                                      MediaSampleList& out) {
  if (disabled_) {
    PassThrough(sample, out);
    return nullptr;
  }
  // A null sample marks the end. Only the resampler can still hold audio, so there is nothing to
  // flush if every frame was planar and was copied directly.
  if (!sample) {
    if (inputSampleFormat_ == AV_SAMPLE_FMT_NONE || mode_ != 0 || !resampler_) return nullptr;
    std::vector<std::shared_ptr<AVFrame>> frames;
    resampler_->SendEOF(frames);
    for (const auto& frame : frames) AppendTwoChannels(frame.get(), lastMeta_, out);
    return nullptr;
  }
  // A packet sample has no samples to select from.
  if (!sample->frame_) {
    PassThrough(sample, out);
    return nullptr;
  }
  // Runs for the first frame only. With disabled_ set here, later samples take the early return at
  // the top, even if their channel count becomes 4.
  if (inputSampleFormat_ == AV_SAMPLE_FMT_NONE) {
    inputSampleFormat_ = static_cast<AVSampleFormat>(sample->frame_->format);
    LCHECK(inputSampleFormat_ != AV_SAMPLE_FMT_NONE);
    const int channels = sample->frame_->ch_layout.nb_channels;
    if (channels != 4) {
      LLOG(I) << "Beamforming disabled. unexpected audio channels " << channels;
      PassThrough(sample, out);
      disabled_ = true;
      return nullptr;
    }
  }
  if (mode_ == 0) return BFSelectTwoChannels(sample, out);
  // No beamforming library call exists in this build.
  PassThrough(sample, out);
  return nullptr;
}

std::shared_ptr<Error> BeamformingAudioFilter::BFSelectTwoChannels(
    const std::shared_ptr<MediaSample>& sample, MediaSampleList& out) {
  AVFrame* frame = sample->frame_.get();
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  // Each frame's own format decides: a stream may turn from planar to interleaved. Once the
  // converter exists every frame goes through it, so its pending tail keeps its place.
  if (!resampler_ && !av_sample_fmt_is_planar(format)) {
    // The planar twin keeps the sample type and changes only the arrangement, for example S16 to
    // S16P, so that each channel can be copied as one block.
    const AVSampleFormat planar = av_get_planar_sample_fmt(format);
    if (planar == AV_SAMPLE_FMT_NONE) {
      LLOG(I) << "av_get_planar_sample_fmt failed, unknown sample format " << format;
      PassThrough(sample, out);
      disabled_ = true;
      return nullptr;
    }
    resampler_ = std::make_shared<AudioResampler>(outputTimeBase_);
    resampler_->SetOutFormat(planar);
    resampler_->SetOutSampleRate(frame->sample_rate);
    const char* name = av_get_sample_fmt_name(format);
    LLOG(I) << "Beamforming::left/right created" << " sample_rate: " << frame->sample_rate
            << " format: " << (name != nullptr ? name : "null");
  }
  // Saved before converting, since samples left in the resampler may come out only at the end of
  // the stream, when there is no current sample to take a meta from.
  lastMeta_ = *sample->meta;
  if (!resampler_) {
    AppendTwoChannels(frame, *sample->meta, out);
    return nullptr;
  }
  std::vector<std::shared_ptr<AVFrame>> frames;
  resampler_->Convert(frame, frames);
  for (const auto& converted : frames) AppendTwoChannels(converted.get(), *sample->meta, out);
  return nullptr;
}

void BeamformingAudioFilter::AppendTwoChannels(const AVFrame* source, const MediaSampleMeta& meta,
                                               MediaSampleList& out) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(source->format);
  // Planes 0 and 1 must exist: a planar frame of one channel has no second plane.
  if (!av_sample_fmt_is_planar(format) || source->ch_layout.nb_channels < 2) {
    LLOG(W) << "Beamforming::left/right skipped a frame of " << source->ch_layout.nb_channels
            << " channels, format " << format;
    return;
  }
  std::shared_ptr<AVFrame> stereo =
      NewAudioFrame(AV_CH_LAYOUT_STEREO, source->sample_rate, source->nb_samples, format);
  if (!stereo) return;
  // In a planar format this is the size of one channel's plane: 1024 float samples take 1024 * 4 =
  // 4096 bytes.
  const size_t bytes = static_cast<size_t>(source->nb_samples) *
                       static_cast<size_t>(av_get_bytes_per_sample(format));
  std::memcpy(stereo->extended_data[0], source->extended_data[0], bytes);
  std::memcpy(stereo->extended_data[1], source->extended_data[1], bytes);
  // Carries over the pts, which a newly allocated frame lacks.
  av_frame_copy_props(stereo.get(), source);
  auto result = std::make_shared<MediaSample>(stereo);
  *result->meta = meta;
  out.push_back(std::move(result));
}

}  // namespace vlm
