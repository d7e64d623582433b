/*
 * Removes noise from audio channel by channel and blends two stages of the result.
 * RnnDenoiseFilter feeds AudioSampleDenoise, which converts input to 16-bit planar frames of fixed
 * rate and length, splits them into mono and gives each channel its own AudioDenoise. That class
 * scales the samples, runs speex over them, passes a copy through rnn_ and mixes both signals by
 * weight. On the way out the channels are joined again, converted back to the first frame's format
 * and rate, and matched by pts with the metas queued on input.
 */
#include "audio/RnnDenoise.h"

#include <speex/speex_preprocess.h>

#include <cstring>
#include <limits>

#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vlm {
namespace {
constexpr uint64_t kMonoLayout = AV_CH_LAYOUT_MONO;
constexpr float kInputScale = 0.85f;
constexpr int kDenoiseErrorCode = 300;
constexpr char kDenoiseDomain[] = "AudioSampleDenoise";

// Lowers the level and drops the fraction toward zero: 10000 becomes 8500, and -3 becomes -2 (from
// -2.55). At the present factor no input reaches the limits; they matter if the factor is raised
// above 1, because converting an out-of-range float to int16_t is undefined.
int16_t ScaleSample(int16_t s) {
  const float v = static_cast<float>(s) * kInputScale;
  if (v >= static_cast<float>(std::numeric_limits<int16_t>::max()))
    return std::numeric_limits<int16_t>::max();
  if (v <= static_cast<float>(std::numeric_limits<int16_t>::min()))
    return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(v);
}
}  // namespace

AudioDenoise::AudioDenoise(const AVRational& time_base, float bgm_weight, float voice_weight)
    : speex_(speex_preprocess_state_init(kFrameSamples, kSampleRate)) {
  LCHECK(speex_ != nullptr);
  // speex_preprocess_ctl takes its values by address, so even constants need a variable.
  int on = 1;
  int off = 0;
  int agc_level = 200;
  int zero = 0;
  speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &agc_level);
  speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_DEREVERB_DECAY, &zero);
  speex_preprocess_ctl(speex_, SPEEX_PREPROCESS_SET_DEREVERB_LEVEL, &zero);
  LLOG(I) << "audio denoise bgm weight:" << bgm_weight << " voice weight:" << voice_weight;
  mixer_ = std::make_shared<AudioMixer>(kSampleRate, AV_SAMPLE_FMT_S16, kMonoLayout);
  mixer_->SetOutputTimeBase(time_base);
  // Track 0 carries the signal after scaling and speex, track 1 the same signal after rnn_. Both
  // must be added here, before the first SendSample, and SendFrame and SendEof rely on these ids.
  mixer_->AddTrack(0, time_base, kSampleRate, AV_SAMPLE_FMT_S16, kMonoLayout, bgm_weight);
  mixer_->AddTrack(1, time_base, kSampleRate, AV_SAMPLE_FMT_S16, kMonoLayout, voice_weight);
}

AudioDenoise::~AudioDenoise() { speex_preprocess_state_destroy(speex_); }

void AudioDenoise::SendFrame(const std::shared_ptr<AVFrame>& frame) {
  if (eof_) return;
  if (!frame) {
    LLOG(E) << "empty audio frame";
    return;
  }
  // speex_preprocess_run processes exactly the frame length its state was created with, so a
  // shorter frame would make it run past the end of the buffer.
  if (frame->nb_samples != kFrameSamples) {
    LLOG(E) << "audio samples:" << frame->nb_samples << " != " << kFrameSamples;
    return;
  }
  // speexdsp works on 16-bit samples in place; a foreign layout would be misread.
  if (frame->format != AV_SAMPLE_FMT_S16 && frame->format != AV_SAMPLE_FMT_S16P) {
    LLOG(E) << "audio format:" << frame->format << " is not 16-bit";
    return;
  }
  // The scaling and speex work in place. Making the clone writable gives it a buffer of its own if
  // it shares one, so the caller's samples stay unchanged.
  std::shared_ptr<AVFrame> clone = CloneAVFrame(frame);
  if (!clone || av_frame_make_writable(clone.get()) < 0) {
    LLOG(E) << "clone frame failed.";
    return;
  }
  auto* samples = reinterpret_cast<int16_t*>(clone->data[0]);
  for (int i = 0; i < kFrameSamples; ++i) samples[i] = ScaleSample(samples[i]);
  speex_preprocess_run(speex_, samples);
  mixer_->SendSample(0, std::make_shared<MediaSample>(clone));

  // The mixer has already been given the first clone, so rnn_ gets a separate buffer and cannot
  // alter what track 0 plays.
  std::shared_ptr<AVFrame> voice = CloneAVFrame(clone);
  if (!voice || av_frame_make_writable(voice.get()) < 0) {
    LLOG(E) << "clone frame failed.";
    return;
  }
  rnn_.SendFrame(voice);
  std::shared_ptr<AVFrame> denoised = rnn_.RecvFrame();
  // rnn_ may have nothing to give yet. Track 0 already has its frame by then, and whatever the
  // mixer has ready is collected by a later call.
  if (!denoised) return;
  mixer_->SendSample(1, std::make_shared<MediaSample>(denoised));
  CollectMixed();
}

void AudioDenoise::SendEof() {
  if (eof_) return;
  // Set first, so that a repeated SendEof or a late SendFrame does nothing.
  eof_ = true;
  // rnn_ is ended before it is read, and its last frame goes to track 1 before that track's end is
  // signalled, as nothing can follow a track's end.
  rnn_.SendEof();
  std::shared_ptr<AVFrame> denoised = rnn_.RecvFrame();
  if (denoised) mixer_->SendSample(1, std::make_shared<MediaSample>(denoised));
  mixer_->SendEOF(0);
  mixer_->SendEOF(1);
  CollectMixed();
}

std::shared_ptr<AVFrame> AudioDenoise::RecvFrame() {
  if (outFrames_.empty()) return nullptr;
  std::shared_ptr<AVFrame> frame = outFrames_.front();
  outFrames_.pop_front();
  return frame;
}

void AudioDenoise::CollectMixed() {
  std::vector<std::shared_ptr<MixedAudioSample>> mixed;
  mixer_->RecvSamples(mixed);
  for (const auto& m : mixed) {
    // Only the frame is kept. The mixer's metas are dropped here because AudioSampleDenoise finds
    // the meta again by pts.
    if (m && m->sample && m->sample->frame_) outFrames_.push_back(m->sample->frame_);
  }
}

AudioSampleDenoise::AudioSampleDenoise(const AVRational& time_base, float bgm_weight,
                                       float voice_weight)
    : timeBase_(time_base), bgmWeight_(bgm_weight), voiceWeight_(voice_weight) {}

std::shared_ptr<Error> AudioSampleDenoise::SendSample(const std::shared_ptr<MediaSample>& sample) {
  if (!sample || !sample->frame_) return nullptr;
  AVFrame* frame = sample->frame_.get();
  // Queued before conversion: the converter regroups samples, so output frames no longer pair one
  // to one with input samples and RecvSample has to search by time.
  pendingMetas_.push_back(MetaRecord{frame->pts, sample->meta});
  // The first frame fixes the channel count, the layout and the output format and rate for the
  // whole stream.
  if (denoisers_.empty()) {
    channels_ = frame->ch_layout.nb_channels;
    // The mask is valid only in native order. For other orders the default layout for the channel
    // count is used, such as front left and right for 2 channels, or 0 if that default has no
    // mask.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
      channelLayout_ = frame->ch_layout.u.mask;
    } else {
      AVChannelLayout fallback{};
      av_channel_layout_default(&fallback, channels_);
      channelLayout_ = fallback.order == AV_CHANNEL_ORDER_NATIVE ? fallback.u.mask : 0;
    }
    // Produces exactly what AudioDenoise::SendFrame accepts: 16-bit samples in frames of
    // kFrameSamples.
    inConverter_ = std::make_shared<AudioResampler>(timeBase_);
    inConverter_->SetOutFormat(AV_SAMPLE_FMT_S16P);
    inConverter_->SetOutSampleRate(AudioDenoise::kSampleRate);
    inConverter_->SetOutChannel(channels_, channelLayout_);
    inConverter_->SetSampleCountEveryOutFrame(AudioDenoise::kFrameSamples);
    outConverter_ = std::make_shared<AudioResampler>(timeBase_);
    outConverter_->SetOutFormat(frame->format);
    outConverter_->SetOutSampleRate(frame->sample_rate);
    outConverter_->SetOutChannel(channels_, channelLayout_);
    outConverter_->SetSampleCountEveryOutFrame(AudioDenoise::kFrameSamples);
    for (int i = 0; i < channels_; ++i)
      denoisers_.push_back(std::make_shared<AudioDenoise>(timeBase_, bgmWeight_, voiceWeight_));
  }
  std::vector<std::shared_ptr<AVFrame>> converted;
  inConverter_->Convert(frame, converted);
  for (const auto& c : converted) {
    std::vector<std::shared_ptr<AVFrame>> monos = SeperateChannels(c);
    // SeperateChannels leaves out a channel whose frame could not be allocated. Stopping before
    // any denoiser gets this frame keeps the channels in step with one another.
    if (monos.size() != denoisers_.size()) {
      LLOG(E) << "audio denoise error! seperate channel:" << monos.size()
              << "  denoise chanel:" << denoisers_.size();
      return NewErrorWithDescription(kDenoiseErrorCode, kDenoiseDomain,
                                     "audio denoise seperate channel error");
    }
    // Channel i must go to denoiser i every time, since each one carries state from frame to
    // frame.
    for (size_t i = 0; i < monos.size(); ++i) denoisers_[i]->SendFrame(monos[i]);
  }
  return nullptr;
}

void AudioSampleDenoise::SendEof() {
  for (const auto& d : denoisers_) d->SendEof();
}

// A null sample together with a null error means that nothing is ready now, not that something
// failed.
std::shared_ptr<Error> AudioSampleDenoise::RecvSample(std::shared_ptr<MediaSample>& sample) {
  sample.reset();
  if (outSamples_.empty()) {
    std::vector<std::shared_ptr<AVFrame>> frames;
    for (const auto& d : denoisers_) {
      std::shared_ptr<AVFrame> f = d->RecvFrame();
      if (f) frames.push_back(std::move(f));
    }
    if (frames.empty()) return nullptr;
    // One frame is taken from each denoiser, and a joined frame needs all channels for the same
    // stretch of time.
    if (static_cast<int>(frames.size()) != channels_) {
      LLOG(E) << "audio denoise error! recv frame:" << frames.size()
              << "  denoise chanel:" << denoisers_.size();
      return NewErrorWithDescription(kDenoiseErrorCode, kDenoiseDomain,
                                     "audio denoise recv frame error");
    }
    std::shared_ptr<AVFrame> joined = ComposeChannels(frames);
    if (!joined) return nullptr;
    std::vector<std::shared_ptr<AVFrame>> converted;
    outConverter_->Convert(joined.get(), converted);
    // The converter may keep samples until it can fill a frame.
    if (converted.empty()) return nullptr;
    for (const auto& c : converted) outSamples_.push_back(std::make_shared<MediaSample>(c));
  }
  sample = outSamples_.front();
  outSamples_.pop_front();
  const int64_t t = sample->frame_->pts;

  // Searches from the newest record back for the last one that starts at or before t. With records
  // at 0, 21 and 43 and t = 30, it picks 21.
  auto taken = pendingMetas_.end();
  for (auto it = pendingMetas_.rbegin(); it != pendingMetas_.rend(); ++it) {
    if (it->pts <= t) {
      // base() of a reverse iterator points one past its element, hence the step back.
      taken = std::prev(it.base());
      break;
    }
  }
  if (taken == pendingMetas_.end()) {
    LLOG(W) << "meta not found, pts: " << t;
    taken = pendingMetas_.begin();
  }
  if (taken != pendingMetas_.end()) {
    // Erases only the records before the chosen one. That one stays, because the next output frame
    // may start within the same input sample.
    pendingMetas_.erase(pendingMetas_.begin(), taken);
    lastMeta_ = std::make_shared<MetaRecord>(*taken);
    // Copied, so that changes to this sample's meta do not reach the queued record, which may
    // serve again.
    if (taken->meta) sample->meta = std::make_shared<MediaSampleMeta>(*taken->meta);
  }
  return nullptr;
}

std::vector<std::shared_ptr<AVFrame>> AudioSampleDenoise::SeperateChannels(
    const std::shared_ptr<AVFrame>& frame) {
  const int channels = frame->ch_layout.nb_channels;
  // A mono frame is returned itself, not copied, and may still be marked planar; SendFrame
  // therefore accepts both 16-bit formats.
  if (channels <= 1) return {frame};
  std::vector<std::shared_ptr<AVFrame>> monos;
  const size_t bytes = static_cast<size_t>(frame->nb_samples) * 2;
  for (int i = 0; i < channels; ++i) {
    std::shared_ptr<AVFrame> mono =
        NewAudioFrame(kMonoLayout, frame->sample_rate, frame->nb_samples, AV_SAMPLE_FMT_S16);
    if (!mono) continue;
    av_frame_copy_props(mono.get(), frame.get());
    // extended_data reaches every plane, while data has room for only eight pointers.
    std::memcpy(mono->data[0], frame->extended_data[i], bytes);
    monos.push_back(std::move(mono));
  }
  return monos;
}

std::shared_ptr<AVFrame> AudioSampleDenoise::ComposeChannels(
    const std::vector<std::shared_ptr<AVFrame>>& frames) {
  if (frames.empty()) return nullptr;
  // With one channel there is nothing to join, so the denoiser's own frame is passed on.
  if (frames.size() == 1) return frames.front();
  const AVFrame* first = frames.front().get();
  std::shared_ptr<AVFrame> joined =
      NewAudioFrame(channelLayout_, first->sample_rate, first->nb_samples, AV_SAMPLE_FMT_S16P);
  if (!joined) return nullptr;
  // The joined frame takes its pts from the first channel.
  av_frame_copy_props(joined.get(), first);
  const int planes = std::min<int>(joined->ch_layout.nb_channels, static_cast<int>(frames.size()));
  for (int i = 0; i < planes; ++i) {
    // Each mono frame is a full 1024-sample frame from its own denoiser; guard a short one.
    const int n = std::min(first->nb_samples, frames[i]->nb_samples);
    std::memcpy(joined->extended_data[i], frames[i]->data[0], static_cast<size_t>(n) * 2);
  }
  return joined;
}

RnnDenoiseFilter::RnnDenoiseFilter(float bgm_weight, float voice_weight,
                                   const AVRational& time_base)
    : SisoFilter(time_base),
      denoise_(std::make_shared<AudioSampleDenoise>(time_base, bgm_weight, voice_weight)) {}

std::shared_ptr<Error> RnnDenoiseFilter::Filter(const std::shared_ptr<MediaSample>& sample,
                                                MediaSampleList& out) {
  if (sample) {
    denoise_->SendSample(sample);
  } else {
    denoise_->SendEof();
  }
  // One input can yield several samples or none, so this reads until RecvSample returns nothing.
  // On an error, samples already appended stay in out.
  for (;;) {
    std::shared_ptr<MediaSample> next;
    std::shared_ptr<Error> error = denoise_->RecvSample(next);
    if (error) return error;
    if (!next) return nullptr;
    out.push_back(std::move(next));
  }
}

}  // namespace vlm
