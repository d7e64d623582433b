// Mixes several audio inputs into one stream with FFmpeg's amix, each input with a weight and
// its own resampler to the format declared for it. The graph is built on first use from the
// inputs added until then. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_resampler.h"
#include "av_toolbox/MediaSample.h"
#include "iosource/media_error.h"

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVFilter;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterInOut;

namespace vlm {

// The player's mix: the audio track reader mixes to it and the audio player plays it.
inline constexpr int kAudioSampleRate = 48000;
inline constexpr uint64_t kAudioChannelLayout = 3;  // front left, front right
inline constexpr int kAudioChannels = 2;

struct MixedAudioSample {
  std::shared_ptr<MediaSample> sample;  // pts in the mixer's output time base
  // A copy of every live input's latest meta (media time set to the pts), in input order.
  std::vector<std::shared_ptr<MediaSampleMeta>> metas;
};

// Stamps a mixed frame that came out of the sink without a pts from the latest stamped one:
// that pts plus the samples mixed since its start (the frame's samples taken as a time in the
// sink's time base). Updates the two running values as the mixer keeps them.
int64_t StampMixedFrame(AVFrame* frame, const AVRational& sink_time_base,
                        const AVRational& output_time_base, int64_t* last_valid_pts,
                        int64_t* samples_since_valid_pts);

class AudioMixer {
 public:
  struct Input {
    int track = -1;
    AVRational timeBase{0, 1};
    int sampleRate = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    uint64_t channelLayout = 0;
    float weight = 1.0f;
    std::string name;
    const AVFilter* bufferFilter = nullptr;
    AVFilterContext* bufferSource = nullptr;
    AVFilterInOut* inOut = nullptr;
    std::shared_ptr<AudioResampler> resampler;
    std::shared_ptr<MediaSampleMeta> lastMeta;
    bool eof = false;
  };

  static const char* const DURATION_LONGEST;  // "longest"

  AudioMixer(int sample_rate, AVSampleFormat sample_format, uint64_t channel_layout);
  ~AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  // Inputs are added before the first SendSample.
  void AddTrack(int track, const AVRational& time_base, int sample_rate,
                AVSampleFormat sample_format, uint64_t channel_layout, double weight);
  void SetOutputTimeBase(const AVRational& time_base);
  // Feeds the track's sample (empty: its end) and keeps what the mix yields for RecvSamples.
  void SendSample(int track, const std::shared_ptr<MediaSample>& sample);
  void SendEOF(int track);
  std::shared_ptr<Error> RecvSamples(std::vector<std::shared_ptr<MixedAudioSample>>& out);
  // One weight per input, in input order.
  void UpdateWeights(std::vector<double> weights);
  // The id must belong to an added input (a check failure otherwise).
  std::shared_ptr<Input> GetInputOfTrack(int track) const;
  std::string GenFilterDesc() const;

 private:
  void Init();
  std::shared_ptr<Error> DoRecvFrames(std::vector<std::shared_ptr<AVFrame>>& frames);
  bool OthersCaughtUpWithFirst() const;

  std::vector<std::shared_ptr<Input>> inputs_;
  int sampleRate_;
  AVSampleFormat sampleFormat_;
  uint64_t channelLayout_;
  std::string sinkName_ = "out";
  const AVFilter* sinkFilter = nullptr;
  AVFilterContext* sink = nullptr;
  AVFilterInOut* sinkInOut = nullptr;
  AVFilterInOut* sourcesInOut_ = nullptr;  // the list headed by the first input's entry
  AVFilterGraph* graph_ = nullptr;
  bool initialized_ = false;
  std::shared_ptr<Error> error_;
  int dropoutTransition_ = -1;
  const char* duration_ = DURATION_LONGEST;
  AVRational outputTimeBase_{0, 1000};
  std::vector<std::shared_ptr<MixedAudioSample>> pendingSamples_;
  int64_t lastValidOutputPts_;
  int64_t samplesSinceValidPts_ = 0;
  // amix throws away what its first input still holds the moment that input ends, so its end is
  // held back until every other input has been fed as far (or has ended).
  std::vector<int64_t> fedSamples_;  // per input, in input order
  bool firstEofHeld_ = false;
};

}  // namespace vlm
