// Four-channel (or wider) camera audio rendered to stereo for the view's direction by the
// spatial-audio engine, in 512-sample interleaved float frames; input that does not fit passes
// through. No FFmpeg graph; used by one thread at a time like every SisoFilter.
#pragma once

#include <memory>
#include <string>

#include "audio/SisoFilter.h"
#include "audio/audio_resampler.h"

namespace vlm {

class SpatialAudioFilter : public SisoFilter {
 public:
  SpatialAudioFilter(bool join, const AVRational& output_time_base);
  ~SpatialAudioFilter() override;

  static bool IsAailable();

  void SetRotation(float heading, float pitch, float bank);
  std::shared_ptr<Error> Filter(const std::shared_ptr<MediaSample>& sample,
                                MediaSampleList& out) override;
  std::string GenFilterDesc() override { return ""; }

 private:
  std::shared_ptr<AudioResampler> resampler_;
  void* spatialAudioEngine_ = nullptr;
  float heading_ = 0.0f;
  float pitch_ = 0.0f;
  float bank_ = 0.0f;
  bool disabled_ = false;
  bool join_;
  AVRational outputTimeBase_;
  MediaSampleMeta lastMeta_;  // carried by the frames flushed at end of stream
};

}  // namespace vlm
