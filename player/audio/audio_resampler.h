// Converts decoded audio frames to one output format, layout and rate with libswresample,
// keeping the output's time stamps in the input's time base, and optionally cuts the output
// into frames of a fixed sample count. Single-threaded, owned by its user.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

struct SwrContext;

namespace vlm {

class AudioResampler {
 public:
  explicit AudioResampler(const AVRational& time_base);
  ~AudioResampler();
  AudioResampler(const AudioResampler&) = delete;
  AudioResampler& operator=(const AudioResampler&) = delete;

  // Output settings, set before the first frame; unset values come from the first frame.
  void SetOutFormat(int format);
  void SetOutChannel(int channels, uint64_t channel_layout);
  void SetOutSampleRate(int rate);
  // 0 hands converted frames on as they come.
  void SetSampleCountEveryOutFrame(int count);

  // Converts `frame` and appends every complete output frame; a null frame acts as SendEOF.
  // Always 0.
  int Convert(AVFrame* frame, std::vector<std::shared_ptr<AVFrame>>& out);
  // Drains the converter and appends everything pending, the last frame possibly shorter.
  int SendEOF(std::vector<std::shared_ptr<AVFrame>>& out);

 private:
  struct Pending {
    std::shared_ptr<AVFrame> frame;
    int consumed = 0;
  };

  void PushDelayed();
  void Output(std::vector<std::shared_ptr<AVFrame>>& out, bool flush);
  // A fresh output frame with `props`' properties, the output settings and room for
  // `samples`; null when its buffer cannot be allocated.
  std::shared_ptr<AVFrame> MakeOutFrame(const AVFrame* props, int samples) const;
  bool CreateConverter(const AVFrame* frame);
  void FreeConverter();

  int out_format_ = -1;
  int out_channels_ = 0;
  uint64_t out_channel_layout_ = 0;
  int out_sample_rate_ = 0;
  int out_frame_samples_ = 0;
  SwrContext* swr_ = nullptr;
  std::list<Pending> out_frames_;
  AVRational time_base_;
  int in_format_ = 0;
  int in_sample_rate_ = 0;
  uint64_t in_channel_layout_ = 0;
  std::shared_ptr<AVFrame> last_input_;
};

}  // namespace vlm
