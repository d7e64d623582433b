// Audio fixtures for the audio path's tests and benchmarks: raw PCM made with the ffmpeg tool,
// frames cut from it, and the samples of output frames gathered back into one interleaved run.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "av_toolbox/MediaSample.h"
#include "av_toolbox/frame_util.h"
#include "iosource/test/media_test_support.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace vlm {
namespace test {

// Raw interleaved PCM written by ffmpeg from `input_args` into `dir` as `name`, in `raw_format`
// ("f32le" or "s16le"); empty on failure.
inline std::vector<uint8_t> MakeRawAudio(const TempDir& dir, const std::string& name,
                                         const std::vector<std::string>& input_args,
                                         const std::string& raw_format) {
  std::vector<std::string> args = input_args;
  args.insert(args.end(), {"-f", raw_format, dir.File(name)});
  if (!RunFFmpeg(args, dir.File(name + ".log"))) return {};
  return ReadBytes(dir.File(name));
}

// The same raw PCM run through ffmpeg with `filter_args` (e.g. {"-af", "aresample=48000"}).
inline std::vector<uint8_t> FilterRawAudio(const TempDir& dir, const std::string& in_path,
                                           const std::string& raw_format, int rate, int channels,
                                           const std::vector<std::string>& filter_args,
                                           const std::string& out_name) {
  std::vector<std::string> args = {
      "-f", raw_format, "-ar", std::to_string(rate), "-ac", std::to_string(channels),
      "-i", in_path};
  args.insert(args.end(), filter_args.begin(), filter_args.end());
  args.insert(args.end(), {"-f", raw_format, dir.File(out_name)});
  if (!RunFFmpeg(args, dir.File(out_name + ".log"))) return {};
  return ReadBytes(dir.File(out_name));
}

// Interleaved raw bytes cut into frames of `frame_samples` (the last may be shorter), pts in
// `time_base` counted from `first_pts` samples.
inline std::vector<std::shared_ptr<AVFrame>> FramesFromRaw(const std::vector<uint8_t>& raw,
                                                           AVSampleFormat format, uint64_t layout,
                                                           int rate, int frame_samples,
                                                           AVRational time_base) {
  std::vector<std::shared_ptr<AVFrame>> frames;
  AVChannelLayout ch{};
  av_channel_layout_from_mask(&ch, layout);
  const int bytes_per_sample = av_get_bytes_per_sample(format) * ch.nb_channels;
  const int64_t total = static_cast<int64_t>(raw.size()) / bytes_per_sample;
  for (int64_t at = 0; at < total; at += frame_samples) {
    const int n = static_cast<int>(std::min<int64_t>(frame_samples, total - at));
    std::shared_ptr<AVFrame> frame = NewAudioFrame(layout, rate, n, format);
    std::memcpy(frame->data[0], raw.data() + at * bytes_per_sample,
                static_cast<size_t>(n) * bytes_per_sample);
    frame->pts = av_rescale_q(at, AVRational{1, rate}, time_base);
    frames.push_back(frame);
  }
  return frames;
}

// A frame of `n` samples whose value at sample s, channel c is `value(s, c)` (any format).
template <typename Fn>
std::shared_ptr<AVFrame> MakeFrame(AVSampleFormat format, uint64_t layout, int rate, int n,
                                   int64_t pts, Fn value) {
  std::shared_ptr<AVFrame> frame = NewAudioFrame(layout, rate, n, format);
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format);
  for (int s = 0; s < n; ++s) {
    for (int c = 0; c < channels; ++c) {
      const double v = value(s, c);
      const int index = planar ? s : s * channels + c;
      uint8_t* plane = frame->extended_data[planar ? c : 0];
      switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_S16:
          reinterpret_cast<int16_t*>(plane)[index] = static_cast<int16_t>(v);
          break;
        case AV_SAMPLE_FMT_FLT:
          reinterpret_cast<float*>(plane)[index] = static_cast<float>(v);
          break;
        default:
          break;
      }
    }
  }
  frame->pts = pts;
  return frame;
}

// Every sample of the frames, interleaved, as doubles (s16 and float formats).
inline std::vector<double> Interleaved(const std::vector<std::shared_ptr<AVFrame>>& frames) {
  std::vector<double> out;
  for (const auto& frame : frames) {
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format);
    for (int s = 0; s < frame->nb_samples; ++s) {
      for (int c = 0; c < channels; ++c) {
        const int index = planar ? s : s * channels + c;
        const uint8_t* plane = frame->extended_data[planar ? c : 0];
        if (av_get_packed_sample_fmt(format) == AV_SAMPLE_FMT_S16) {
          out.push_back(reinterpret_cast<const int16_t*>(plane)[index]);
        } else {
          out.push_back(reinterpret_cast<const float*>(plane)[index]);
        }
      }
    }
  }
  return out;
}

inline std::vector<double> InterleavedRaw(const std::vector<uint8_t>& raw, AVSampleFormat format) {
  std::vector<double> out;
  if (format == AV_SAMPLE_FMT_S16) {
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
      int16_t v;
      std::memcpy(&v, raw.data() + i, 2);
      out.push_back(v);
    }
  } else {
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
      float v;
      std::memcpy(&v, raw.data() + i, 4);
      out.push_back(v);
    }
  }
  return out;
}

inline std::vector<std::shared_ptr<AVFrame>> FramesOf(
    const std::vector<std::shared_ptr<MediaSample>>& samples) {
  std::vector<std::shared_ptr<AVFrame>> frames;
  for (const auto& s : samples) frames.push_back(s->frame_);
  return frames;
}

// The amplitude of the `hz` tone in channel `channel` of interleaved samples [begin, end) at
// `rate`: the projection on sine and cosine over that span (whole periods make it exact).
inline double ToneAmplitude(const std::vector<double>& samples, int channels, int channel, int rate,
                            double hz, size_t begin, size_t end) {
  double re = 0, im = 0;
  for (size_t s = begin; s < end; ++s) {
    const double phase = 2 * M_PI * hz * static_cast<double>(s) / rate;
    const double v = samples[s * channels + channel];
    re += v * std::cos(phase);
    im += v * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(end - begin);
}

// The largest absolute difference over the common length; the lengths are compared apart.
inline double MaxDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  }
  return worst;
}

}  // namespace test
}  // namespace vlm
