// Voice denoising of a clip's audio: the filter hands samples to a per-clip denoiser that
// converts them to 48 kHz 16-bit mono streams (one per channel), mixes a speexdsp pass (bgm
// weight) with RNNoise on top of it (voice weight) in 1024-sample frames, and converts back.
// All synchronous, on the caller's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "audio/AudioMixer.h"
#include "audio/SisoFilter.h"
#include "audio/audio_resampler.h"
#include "clips/RnnDenoiseSync.h"

struct SpeexPreprocessState_;

namespace vlm {

class AudioDenoise {
 public:
  static constexpr int kFrameSamples = 1024;
  static constexpr int kSampleRate = 48000;

  AudioDenoise(const AVRational& time_base, float bgm_weight, float voice_weight);
  ~AudioDenoise();
  AudioDenoise(const AudioDenoise&) = delete;
  AudioDenoise& operator=(const AudioDenoise&) = delete;

  // A mono S16 48 kHz frame of 1024 samples; anything else is logged and dropped.
  void SendFrame(const std::shared_ptr<AVFrame>& frame);
  void SendEof();
  std::shared_ptr<AVFrame> RecvFrame();

 private:
  void CollectMixed();

  SpeexPreprocessState_* speex_ = nullptr;
  RnnDenoiseSync rnn_;
  std::shared_ptr<AudioMixer> mixer_;
  bool eof_ = false;
  std::deque<std::shared_ptr<AVFrame>> outFrames_;
};

class AudioSampleDenoise {
 public:
  AudioSampleDenoise(const AVRational& time_base, float bgm_weight, float voice_weight);

  std::shared_ptr<Error> SendSample(const std::shared_ptr<MediaSample>& sample);
  // Ends every channel's stream. The converters are not drained: a tail that does not fill a
  // 1024-sample frame is not emitted.
  void SendEof();
  std::shared_ptr<Error> RecvSample(std::shared_ptr<MediaSample>& sample);

  std::vector<std::shared_ptr<AVFrame>> SeperateChannels(const std::shared_ptr<AVFrame>& frame);
  std::shared_ptr<AVFrame> ComposeChannels(const std::vector<std::shared_ptr<AVFrame>>& frames);

 private:
  struct MetaRecord {
    int64_t pts = 0;
    std::shared_ptr<MediaSampleMeta> meta;
  };

  AVRational timeBase_;
  float bgmWeight_;
  float voiceWeight_;
  int channels_ = 1;
  uint64_t channelLayout_ = 4;
  std::shared_ptr<AudioResampler> inConverter_;
  std::shared_ptr<AudioResampler> outConverter_;
  std::vector<std::shared_ptr<AudioDenoise>> denoisers_;
  std::list<MetaRecord> pendingMetas_;
  std::shared_ptr<MetaRecord> lastMeta_;
  std::list<std::shared_ptr<MediaSample>> outSamples_;
};

class RnnDenoiseFilter : public SisoFilter {
 public:
  RnnDenoiseFilter(float bgm_weight, float voice_weight, const AVRational& time_base);

  std::shared_ptr<Error> Filter(const std::shared_ptr<MediaSample>& sample,
                                MediaSampleList& out) override;
  std::string GenFilterDesc() override { return ""; }

 private:
  std::shared_ptr<AudioSampleDenoise> denoise_;
};

}  // namespace vlm
