/*
 * Runs frames through one swresample context and queues the results in out_frames_, from which
 * Output takes whole frames or cuts fixed-size ones. Convert fills unset output settings from the
 * frame, drains and replaces the converter when the input's format, layout or rate differs, then
 * converts and calls Output. SendEOF drains the same way and lets Output give out a short last
 * frame. last_input_ holds the previous frame's properties and sample count, not its samples, so
 * that a drained tail can still be time-stamped.
 */
#include "audio_resampler.h"

#include <algorithm>

#include "audio_layout.h"
#include "av_toolbox/frame_util.h"
#include "iosource/media_error.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace vlm {

namespace {

// `samples` at `rate` Hz in units of `tb`, truncated toward zero; 64-bit products, since
// delay × den and sample count × den exceed 32 bits for fine time bases.
int64_t SamplesToTimeBase(int64_t samples, int rate, const AVRational& tb) {
  // 1024 samples at 44100 Hz in a 1/1000 time base give 1024000 / 44100 = 23. Neither `rate` nor
  // `tb.num` may be 0.
  return samples * tb.den / (static_cast<int64_t>(rate) * tb.num);
}

}  // namespace

AudioResampler::AudioResampler(const AVRational& time_base)
    : time_base_(time_base), last_input_(NewAVFrame()) {}

AudioResampler::~AudioResampler() { FreeConverter(); }

void AudioResampler::SetOutFormat(int format) { out_format_ = format; }

void AudioResampler::SetOutChannel(int channels, uint64_t channel_layout) {
  out_channels_ = channels;
  out_channel_layout_ = channel_layout;
}

void AudioResampler::SetOutSampleRate(int rate) { out_sample_rate_ = rate; }

void AudioResampler::SetSampleCountEveryOutFrame(int count) { out_frame_samples_ = count; }

void AudioResampler::FreeConverter() {
  if (swr_ != nullptr) swr_free(&swr_);
  swr_ = nullptr;
}

bool AudioResampler::CreateConverter(const AVFrame* frame) {
  AVChannelLayout out_layout{};
  AVChannelLayout in_layout{};
  bool ok = false;
  int code = 0;
  const uint64_t in_mask = FrameChannelLayoutMask(frame);
  // The output may fall back to the default layout of its channel count; the input may not, so a
  // frame whose mask is 0 ends in EINVAL.
  bool out_known = av_channel_layout_from_mask(&out_layout, out_channel_layout_) == 0;
  if (!out_known && out_channels_ > 0) {
    av_channel_layout_default(&out_layout, out_channels_);
    out_known = true;
  }
  if (!out_known || av_channel_layout_from_mask(&in_layout, in_mask) < 0) {
    code = AVERROR(EINVAL);
  } else {
    code = swr_alloc_set_opts2(
        &swr_, &out_layout, static_cast<AVSampleFormat>(out_format_), out_sample_rate_, &in_layout,
        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    // swr_alloc_set_opts2 only stores the settings; the context converts nothing until swr_init
    // succeeds.
    if (code >= 0 && swr_ != nullptr && !swr_is_initialized(swr_)) code = swr_init(swr_);
    ok = code >= 0 && swr_ != nullptr;
  }
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (!ok) {
    // A context that was allocated but not initialised must go too: a non-null swr_ means a
    // working converter to Convert and PushDelayed.
    FreeConverter();
    LLOG(E) << "create resampler failed, " << FFmpegErrorToString(code) << " in: rate "
            << frame->sample_rate << " format " << frame->format << " layout 0x" << std::hex
            << in_mask << " out: layout 0x" << out_channel_layout_ << std::dec << " rate "
            << out_sample_rate_ << " format " << out_format_;
  }
  return ok;
}

std::shared_ptr<AVFrame> AudioResampler::MakeOutFrame(const AVFrame* props, int samples) const {
  std::shared_ptr<AVFrame> dst = NewAVFrame();
  // This copies the source's sample rate and time stamp as well, so the output rate is set after
  // it and callers then write their own pts.
  av_frame_copy_props(dst.get(), props);
  dst->format = out_format_;
  dst->nb_samples = samples;
  dst->sample_rate = out_sample_rate_;
  if (!SetFrameChannelLayout(dst.get(), out_channels_, out_channel_layout_)) return nullptr;
  // A frame the converter absorbs whole has no samples, and so no buffer.
  if (samples > 0 && av_frame_get_buffer(dst.get(), 32) < 0) return nullptr;
  return dst;
}

int AudioResampler::Convert(AVFrame* frame, std::vector<std::shared_ptr<AVFrame>>& out) {
  if (frame == nullptr) return SendEOF(out);

  if (out_format_ == -1) out_format_ = frame->format;
  // Count and mask are replaced together so that they describe the same layout. A count of 2 with
  // a mask of 0 therefore gives way to the frame's own layout.
  if (out_channels_ == 0 || out_channel_layout_ == 0) {
    out_channels_ = frame->ch_layout.nb_channels;
    out_channel_layout_ = FrameChannelLayoutMask(frame);
  }
  if (out_sample_rate_ == 0) out_sample_rate_ = frame->sample_rate;

  const uint64_t in_mask = FrameChannelLayoutMask(frame);
  // No converter (the last one could not be made) counts as a change: it is tried again.
  const bool changed = swr_ == nullptr || frame->format != in_format_ ||
                       in_mask != in_channel_layout_ || frame->sample_rate != in_sample_rate_;
  // The old converter's tail belongs to the end of the previous input, so it is drained
  // before that input's record is replaced by this frame's.
  if (changed) PushDelayed();

  av_frame_copy_props(last_input_.get(), frame);
  last_input_->format = frame->format;
  last_input_->sample_rate = frame->sample_rate;
  av_channel_layout_uninit(&last_input_->ch_layout);
  av_channel_layout_copy(&last_input_->ch_layout, &frame->ch_layout);
  // av_frame_copy_props does not carry the sample count, and PushDelayed needs it to find where
  // this input ends.
  last_input_->nb_samples = frame->nb_samples;

  if (changed) {
    FreeConverter();
    in_format_ = 0;
    in_channel_layout_ = 0;
    in_sample_rate_ = 0;
    if (!CreateConverter(frame)) {
      // The frame is dropped, but a tail just drained from the old converter still goes out.
      Output(out, false);
      return 0;
    }
    in_format_ = frame->format;
    in_channel_layout_ = in_mask;
    in_sample_rate_ = frame->sample_rate;
  }

  int64_t pts = frame->pts;
  // Samples still held in the converter come out ahead of this frame's, so the output starts
  // earlier than the frame does. With 48 samples held at 48000 Hz and a 1/1000 time base, a pts of
  // 100 becomes 99. The delay has to be read before swr_convert takes in the new samples.
  const int delay = static_cast<int>(swr_get_delay(swr_, out_sample_rate_));
  if (delay > 0 && pts != AV_NOPTS_VALUE)
    pts -= SamplesToTimeBase(delay, out_sample_rate_, time_base_);

  // This is an upper bound that counts the held samples too; nb_samples is cut to the real number
  // after the conversion.
  const int capacity = swr_get_out_samples(swr_, frame->nb_samples);
  std::shared_ptr<AVFrame> dst = capacity >= 0 ? MakeOutFrame(frame, capacity) : nullptr;
  if (dst == nullptr) {
    LLOG(E) << "resampler output frame failed, capacity " << capacity;
    Output(out, false);
    return 0;
  }
  const int outSamples =
      swr_convert(swr_, dst->extended_data, dst->nb_samples,
                  const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (outSamples < 0) {
    LLOG(E) << "swr_convert failed, " << FFmpegErrorToString(outSamples);
    Output(out, false);
    return 0;
  }
  LCHECK_OP(outSamples, dst->nb_samples, <=);
  dst->nb_samples = outSamples;
  dst->pts = pts;
  out_frames_.push_back(Pending{dst, 0});
  Output(out, false);
  return 0;
}

int AudioResampler::SendEOF(std::vector<std::shared_ptr<AVFrame>>& out) {
  PushDelayed();
  Output(out, true);
  return 0;
}

void AudioResampler::PushDelayed() {
  // Without a converter or an earlier input there is no tail, and no end time to place one at.
  if (swr_ == nullptr || last_input_->sample_rate <= 0 || last_input_->nb_samples <= 0) return;
  const int delay = static_cast<int>(swr_get_delay(swr_, out_sample_rate_));
  if (delay <= 0) return;
  std::shared_ptr<AVFrame> dst = MakeOutFrame(last_input_.get(), delay);
  if (dst == nullptr) {
    LLOG(E) << "resampler drain frame failed, delay " << delay;
    return;
  }
  // A null input with a count of 0 tells swresample to flush what it holds.
  const int outSamples = swr_convert(swr_, dst->extended_data, dst->nb_samples, nullptr, 0);
  if (outSamples < 0) {
    LLOG(E) << "swr_convert drain failed, " << FFmpegErrorToString(outSamples);
    return;
  }
  LCHECK_OP(outSamples, dst->nb_samples, <=);
  dst->nb_samples = outSamples;
  const int64_t last_pts = last_input_->pts;
  // The tail is placed backwards from the end of the last input. For a pts of 1000, 1024 samples
  // at 44100 Hz and a 1/1000 time base, that end is 1023; a tail of 48 samples at 48000 Hz lasts
  // 1, so its pts is 1022.
  dst->pts =
      last_pts == AV_NOPTS_VALUE
          ? AV_NOPTS_VALUE
          : last_pts +
                SamplesToTimeBase(last_input_->nb_samples, last_input_->sample_rate, time_base_) -
                SamplesToTimeBase(outSamples, out_sample_rate_, time_base_);
  if (outSamples > 0) out_frames_.push_back(Pending{dst, 0});
}

void AudioResampler::Output(std::vector<std::shared_ptr<AVFrame>>& out, bool flush) {
  if (out_frame_samples_ == 0) {
    for (Pending& pending : out_frames_) out.push_back(std::move(pending.frame));
    out_frames_.clear();
    return;
  }
  const int channels = out_channels_;
  for (;;) {
    int64_t available = 0;
    for (const Pending& pending : out_frames_) {
      available += pending.frame->nb_samples - pending.consumed;
    }
    // Goes on while a full frame is available or, when flushing, while at least one sample is
    // left. With 2500 samples pending and frames of 1024, two frames go out and 452 samples wait
    // for more input or a flush.
    if (available < out_frame_samples_ && !(flush && !out_frames_.empty() && available >= 1)) {
      break;
    }
    // This refers into the queue, so its pts and properties must be used before the copy loop
    // below, which may pop the entry.
    const Pending& first = out_frames_.front();
    const int samples = static_cast<int>(std::min<int64_t>(out_frame_samples_, available));
    std::shared_ptr<AVFrame> frame = MakeOutFrame(first.frame.get(), samples);
    if (frame == nullptr) {
      LLOG(E) << "resampler output frame failed, samples " << samples;
      // Nothing has been consumed for this frame yet, so its samples stay queued for a later call.
      return;
    }
    // A frame that starts inside a queued entry is moved on by the samples already taken: 1024
    // consumed at 48000 Hz add 21 in a 1/1000 time base.
    frame->pts =
        first.frame->pts == AV_NOPTS_VALUE
            ? AV_NOPTS_VALUE
            : first.frame->pts + SamplesToTimeBase(first.consumed, out_sample_rate_, time_base_);
    int filled = 0;
    // One output frame may span several queued entries, each giving what it has left until the
    // frame is full.
    while (filled < frame->nb_samples) {
      LCHECK_EQ(out_frames_.empty(), false);
      Pending& entry = out_frames_.front();
      const int take =
          std::min(frame->nb_samples - filled, entry.frame->nb_samples - entry.consumed);
      // One whole run per plane (a single plane for interleaved formats).
      av_samples_copy(frame->extended_data, entry.frame->extended_data, filled, entry.consumed,
                      take, channels, static_cast<AVSampleFormat>(out_format_));
      entry.consumed += take;
      filled += take;
      // An entry without samples is popped here as well, after a take of 0, so it cannot stall the
      // loop.
      if (entry.consumed >= entry.frame->nb_samples) out_frames_.pop_front();
    }
    out.push_back(std::move(frame));
  }
}

}  // namespace vlm
