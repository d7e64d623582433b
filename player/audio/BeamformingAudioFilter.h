// Four-channel camera audio to stereo: steered by the MobvoiDsp library where it exists,
// otherwise channels 0 and 1 taken as left and right (planar). Anything else passes through.
// No FFmpeg graph; used by one thread at a time like every SisoFilter.
#pragma once

#include <memory>
#include <string>

#include "audio/SisoFilter.h"
#include "audio/audio_resampler.h"

namespace vlm {

class BeamformingAudioFilter : public SisoFilter {
 public:
  BeamformingAudioFilter(int beamform_level, const AVRational& output_time_base);
  ~BeamformingAudioFilter() override;

  static int DefaultBeamformLevel() { return 1; }

  void SetRotation(float heading, float pitch, float bank);
  std::shared_ptr<Error> Filter(const std::shared_ptr<MediaSample>& sample,
                                MediaSampleList& out) override;
  std::string GenFilterDesc() override { return ""; }

  std::shared_ptr<Error> BFSelectTwoChannels(const std::shared_ptr<MediaSample>& sample,
                                             MediaSampleList& out);

 private:
  void AppendTwoChannels(const AVFrame* source, const MediaSampleMeta& meta, MediaSampleList& out);

  bool disabled_ = false;
  std::shared_ptr<AudioResampler> resampler_;
  AVSampleFormat inputSampleFormat_ = AV_SAMPLE_FMT_NONE;
  int mode_ = 0;
  float heading_ = 0.0f;
  float pitch_ = 0.0f;
  float bank_ = 0.0f;
  int beamformLevel_;
  void* handle_ = nullptr;
  AVRational outputTimeBase_;
  MediaSampleMeta lastMeta_;  // carried by the frames flushed at end of stream
};

}  // namespace vlm
