/*
 * Renders audio of four or more channels to stereo for the current view angles. The first frame
 * decides: if it does not fit, disabled_ is set and samples pass unchanged from then on; otherwise
 * the engine and the resampler are created. The resampler then turns the input into interleaved
 * float blocks, which are rendered one by one, joined if asked, and sent out with the latest meta.
 * Filter replaces the base version completely, so the base's graph is not built.
 */
#include "audio/SpatialAudioFilter.h"

#include "audio/outside_audio_libs.h"
#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vlm {
namespace {
constexpr float kPi = 3.1415927f;
// Given to both the engine and the resampler, which must agree on the block size.
constexpr int kEngineFrame = 512;

// A NaN fails both comparisons and so counts as out of range.
bool InRange(float v) { return v >= -kPi && v <= kPi; }
}  // namespace

SpatialAudioFilter::SpatialAudioFilter(bool join, const AVRational& output_time_base)
    : SisoFilter(AVRational{1, 1000}), join_(join), outputTimeBase_(output_time_base) {}

SpatialAudioFilter::~SpatialAudioFilter() {
  if (spatialAudioEngine_ != nullptr) SpatialAudioWrapper::AudioRelease(spatialAudioEngine_);
}

bool SpatialAudioFilter::IsAailable() { return SpatialAudioWrapper::LibAvailable(); }

void SpatialAudioFilter::SetRotation(float heading, float pitch, float bank) {
  // All three or none: one bad angle keeps the whole previous rotation, so angles from two calls
  // do not mix.
  if (!InRange(heading) || !InRange(pitch) || !InRange(bank)) {
    LLOG(W) << "invalid value: heading " << heading << " pitch " << pitch << " bank " << bank;
    return;
  }
  heading_ = heading;
  pitch_ = pitch;
  bank_ = bank;
}

std::shared_ptr<Error> SpatialAudioFilter::Filter(const std::shared_ptr<MediaSample>& sample,
                                                  MediaSampleList& out) {
  if (disabled_) {
    if (sample) out.push_back(sample);
    return nullptr;
  }
  if (sample && !sample->frame_) {  // a packet has nothing to render
    out.push_back(sample);
    return nullptr;
  }
  // resampler_ doubles as the set-up flag. It is created only after the engine, so when it is set
  // the engine is not null.
  if (!resampler_) {
    if (!sample) return nullptr;
    const AVFrame* frame = sample->frame_.get();
    const int channels = frame->ch_layout.nb_channels;
    const int rate = frame->sample_rate;
    if (channels <= 3) {
      out.push_back(sample);
      disabled_ = true;
      return nullptr;
    }
    if (rate != 16000 && rate != 22050 && rate != 32000 && rate != 44100 && rate != 48000) {
      LLOG(W) << "SpatialAudioFilter only support 16k,22.05k,32k,44.1k,48k sampling Rate, input "
                 "sample rate: "
              << rate;
      out.push_back(sample);
      disabled_ = true;
      return nullptr;
    }
    spatialAudioEngine_ =
        SpatialAudioWrapper::AudioInit(1, kEngineFrame, channels, rate, false, false);
    if (spatialAudioEngine_ == nullptr) {
      LLOG(W) << "SpatialAudioFilter no engine for channels:" << channels
              << ", sample_rate:" << rate << ", pass through";
      out.push_back(sample);
      // Also keeps the engine from being tried again on every later sample.
      disabled_ = true;
      return nullptr;
    }
    SpatialAudioWrapper::AudioSet(spatialAudioEngine_, false, 0.0f, false, false, 1.0f, false);
    LLOG(I) << "SpatialAudioFilter create channels:" << channels << ", sample_rate:" << rate
            << ", output timebase {" << outputTimeBase_.num << ", " << outputTimeBase_.den << "}";
    resampler_ = std::make_shared<AudioResampler>(outputTimeBase_);
    resampler_->SetSampleCountEveryOutFrame(kEngineFrame);
    // Packed float puts all channels in extended_data[0], the one plane the engine is given below.
    resampler_->SetOutFormat(AV_SAMPLE_FMT_FLT);
    resampler_->SetOutSampleRate(rate);
  }

  std::vector<std::shared_ptr<AVFrame>> converted;
  if (sample) {
    lastMeta_ = *sample->meta;
    resampler_->Convert(sample->frame_.get(), converted);
  } else {
    resampler_->SendEOF(converted);
  }

  std::vector<std::shared_ptr<AVFrame>> rendered;
  int total = 0;
  for (const auto& frame : converted) {
    std::shared_ptr<AVFrame> stereo = NewAudioFrame(
        AV_CH_LAYOUT_STEREO, frame->sample_rate, frame->nb_samples,
        static_cast<AVSampleFormat>(frame->format));
    // A failed allocation loses this block only; total is not raised, so it still matches what
    // rendered holds.
    if (!stereo) continue;
    av_frame_copy_props(stereo.get(), frame.get());
    SpatialAudioWrapper::AudioProcess(spatialAudioEngine_, heading_, pitch_, bank_,
                                      reinterpret_cast<const float*>(frame->extended_data[0]),
                                      reinterpret_cast<float*>(stereo->extended_data[0]), nullptr,
                                      frame->nb_samples);
    total += frame->nb_samples;
    rendered.push_back(std::move(stereo));
  }

  // Three blocks of 512 give one frame of 1536, filled at offsets 0, 512 and 1024, with the first
  // block's pts. If the allocation fails, the blocks go out one by one.
  if (join_ && rendered.size() >= 2) {
    const AVFrame* first = rendered.front().get();
    const AVSampleFormat format = static_cast<AVSampleFormat>(first->format);
    std::shared_ptr<AVFrame> joined =
        NewAudioFrame(AV_CH_LAYOUT_STEREO, first->sample_rate, total, format);
    if (joined) {
      av_frame_copy_props(joined.get(), first);
      int offset = 0;
      for (const auto& frame : rendered) {
        av_samples_copy(joined->extended_data, frame->extended_data, offset, 0, frame->nb_samples,
                        2, format);
        offset += frame->nb_samples;
      }
      rendered.assign(1, joined);
    }
  }

  for (const auto& frame : rendered) {
    auto result = std::make_shared<MediaSample>(frame);
    *result->meta = lastMeta_;
    out.push_back(std::move(result));
  }
  return nullptr;
}

}  // namespace vlm
