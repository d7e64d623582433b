// Samples per second of the audio path beside the ffmpeg tool on the same raw input, one
// thread each: 44.1 -> 48 kHz stereo resampling beside aresample, a 3-input mix beside amix,
// and a volume + fade chain beside the same -af chain. ffmpeg reads and writes raw f32le and
// is timed by its own -benchmark figure (the transcode, without start-up); our code runs on
// frames already in memory. The inputs are made with ffmpeg at start-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/AFadeFilter.h"
#include "audio/AudioMixer.h"
#include "audio/AudioVolume.h"
#include "audio/SisoFilter.h"
#include "audio/audio_resampler.h"
#include "audio/test/audio_test_support.h"
#include "logging/llog.h"

namespace vlm {
namespace {

constexpr int kSeconds = 30;  // ffmpeg reports whole milliseconds
constexpr AVRational kMs{1, 1000};

struct Fixture {
  test::TempDir dir{"audio_bench"};
  std::string path(const std::string& name) const { return dir.File(name); }
};

Fixture& Files() {
  static Fixture fixture;  // removed with its folder at exit
  // The initialiser runs once, on the first call, and makes all four inputs: s44 for resampling,
  // m0 to m2 for mixing, with m2 also used by the fade chain. The fixture is declared first
  // because the files go into its folder.
  static const bool made = [] {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    Fixture* f = &fixture;
    const std::string d = std::to_string(kSeconds);
    // The sine source is mono, so -ac 2 makes it stereo. The file holds 30 × 44100 × 2 floats of 4
    // bytes, 10584000 bytes in all.
    test::MakeRawAudio(
        f->dir, "s44.f32le",
        {"-f", "lavfi", "-i", "sine=frequency=997:sample_rate=44100:duration=" + d, "-ac", "2"},
        "f32le");
    const char* sources[] = {"sine=frequency=440:sample_rate=48000:duration=",
                             "sine=frequency=1250:sample_rate=48000:duration=",
                             "anoisesrc=sample_rate=48000:amplitude=0.4:seed=11:duration="};
    for (int i = 0; i < 3; ++i) {
      test::MakeRawAudio(f->dir, "m" + std::to_string(i) + ".f32le",
                         {"-f", "lavfi", "-i", sources[i] + d, "-ac", "2"}, "f32le");
    }
    return true;
  }();
  (void)made;
  return fixture;
}

std::vector<std::shared_ptr<AVFrame>> Frames(const std::string& name, int rate, int samples,
                                             AVRational tb) {
  // Going through Files() makes the inputs on first use, so callers load their frames before the
  // timed part.
  return test::FramesFromRaw(test::ReadBytes(Files().path(name)), AV_SAMPLE_FMT_FLT,
                             AV_CH_LAYOUT_STEREO, rate, samples, tb);
}

std::vector<std::shared_ptr<MediaSample>> Samples(const std::vector<std::shared_ptr<AVFrame>>& f) {
  std::vector<std::shared_ptr<MediaSample>> samples;
  for (const auto& frame : f) samples.push_back(std::make_shared<MediaSample>(frame));
  return samples;
}

// Runs ffmpeg once with one thread; its -benchmark "rtime" in seconds, or a negative value.
double FFmpegSeconds(const std::vector<std::string>& args) {
  // The log level has to be info, since ffmpeg prints its benchmark line at that level; -nostats
  // keeps the progress lines out of the output that is searched.
  std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner",
                                  "-loglevel",       "info",     "-nostats",
                                  "-benchmark",      "-threads", "1",
                                  "-filter_threads", "1",        "-y"};
  all.insert(all.end(), args.begin(), args.end());
  std::string output;
  if (vlm_test::RunProgram(all, &output) != 0) return -1;
  const size_t at = output.find("rtime=");
  // The 6 skips "rtime=" itself, and atof stops at the unit, so "rtime=0.123s" gives 0.123.
  return at == std::string::npos ? -1 : std::atof(output.c_str() + at + 6);
}

std::vector<std::string> RawIn(const std::string& name, int rate) {
  // Raw samples have no header, so format, rate and channel count must be given, and before -i, to
  // apply to this input.
  return {"-f", "f32le", "-ar", std::to_string(rate), "-ac", "2", "-i", Files().path(name)};
}

// Times `body` by the wall clock and reports input samples (per channel) per second.
template <typename Fn>
void RunOurs(benchmark::State& state, int64_t samples, Fn body) {
  // `body` must process the whole input on each call, since `samples` is counted once per
  // iteration. SetIterationTime only takes effect for benchmarks registered with UseManualTime.
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    seconds += s;
  }
  // 1323000 samples handled in 0.01 s per iteration are reported as 132.3.
  state.counters["Msamples_per_s"] = samples * state.iterations() / seconds / 1e6;
}

void RunPeer(benchmark::State& state, int64_t samples, const std::vector<std::string>& args) {
  double seconds = 0;
  for (auto _ : state) {
    const double s = FFmpegSeconds(args);
    // Zero is refused along with the negative failure value, because it would make the rate below
    // a division by zero.
    if (s <= 0) return state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(s);
    seconds += s;
  }
  state.counters["Msamples_per_s"] = samples * state.iterations() / seconds / 1e6;
}

void BM_Resample_Ours(benchmark::State& state) {
  const auto frames = Frames("s44.f32le", 44100, 1024, AVRational{1, 44100});
  RunOurs(state, 44100LL * kSeconds, [&] {
    // The resampler is built inside the timed body, so creating the converter and draining it
    // count towards the time.
    AudioResampler resampler(AVRational{1, 44100});
    // Only the rate is set; format and layout come from the first frame, so the output stays
    // interleaved float stereo.
    resampler.SetOutSampleRate(48000);
    std::vector<std::shared_ptr<AVFrame>> out;
    for (const auto& frame : frames) {
      resampler.Convert(frame.get(), out);
      // Dropping the converted frames at once keeps memory from growing with the length of the
      // input.
      out.clear();
    }
    resampler.SendEOF(out);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Resample_FFmpeg(benchmark::State& state) {
  std::vector<std::string> args = RawIn("s44.f32le", 44100);
  args.insert(args.end(), {"-af", "aresample=48000", "-f", "f32le", "/dev/null"});
  RunPeer(state, 44100LL * kSeconds, args);
}

void BM_Mix3_Ours(benchmark::State& state) {
  std::vector<std::vector<std::shared_ptr<MediaSample>>> inputs;
  for (int i = 0; i < 3; ++i) {
    inputs.push_back(
        Samples(Frames("m" + std::to_string(i) + ".f32le", 48000, 1024, AVRational{1, 48000})));
  }
  // Samples are counted over all three inputs, 3 × 48000 × 30 = 4320000, on both sides of the
  // comparison.
  RunOurs(state, 3 * 48000LL * kSeconds, [&] {
    AudioMixer mixer(48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO);
    // These must stay equal to the weights in the amix description below, or the two sides do
    // different work.
    const double weights[] = {1, 0.5, 0.25};
    for (int i = 0; i < 3; ++i) {
      mixer.AddTrack(i, AVRational{1, 48000}, 48000, AV_SAMPLE_FMT_FLT, AV_CH_LAYOUT_STEREO,
                     weights[i]);
    }
    std::vector<std::shared_ptr<MixedAudioSample>> out;
    // The first input's length indexes all three, so they need equal frame counts; they are made
    // with the same duration and rate.
    for (size_t f = 0; f < inputs[0].size(); ++f) {
      for (int i = 0; i < 3; ++i) mixer.SendSample(i, inputs[i][f]);
      mixer.RecvSamples(out);
      out.clear();
    }
    for (int i = 0; i < 3; ++i) mixer.SendEOF(i);
    mixer.RecvSamples(out);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_Mix3_FFmpeg(benchmark::State& state) {
  std::vector<std::string> args;
  for (int i = 0; i < 3; ++i) {
    const auto in = RawIn("m" + std::to_string(i) + ".f32le", 48000);
    args.insert(args.end(), in.begin(), in.end());
  }
  // The weights are separated by spaces, so the whole graph has to remain a single argument.
  args.insert(args.end(), {"-filter_complex", "amix=inputs=3:duration=longest:weights=1 0.5 0.25",
                           "-f", "f32le", "/dev/null"});
  RunPeer(state, 3 * 48000LL * kSeconds, args);
}

void BM_FadeVolume_Ours(benchmark::State& state) {
  // 1024-sample frames, as ffmpeg's raw demuxer cuts them.
  const auto samples = Samples(Frames("m2.f32le", 48000, 1024, kMs));
  RunOurs(state, 48000LL * kSeconds, [&] {
    // The volume and fade objects are made anew for each iteration, so no state carries over from
    // the previous pass.
    auto volume = std::make_shared<AudioVolume>(0.7, kMs);
    auto fade = std::make_shared<AFadeFilter>(2000, 2000, 1000, 29000, kMs);
    SisoFilterChain chain({volume, fade});
    MediaSampleList out;
    for (const auto& sample : samples) {
      chain.Filter(sample, out);
      out.clear();
    }
    chain.Filter(nullptr, out);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_FadeVolume_FFmpeg(benchmark::State& state) {
  std::vector<std::string> args = RawIn("m2.f32le", 48000);
  // The fade-out starts at 27 s and lasts 2 s, so it ends at 29 s, the 29000 ms given to
  // AFadeFilter. A change to one side needs the same change on the other.
  args.insert(args.end(), {"-af", "volume=volume=0.7,afade=t=in:st=1:d=2,afade=t=out:st=27:d=2",
                           "-f", "f32le", "/dev/null"});
  RunPeer(state, 48000LL * kSeconds, args);
}

// Manual time makes the report use the seconds passed to SetIterationTime; for the ffmpeg runs
// that is the tool's own rtime, not the time taken to launch the process.
BENCHMARK(BM_Resample_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample_FFmpeg)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mix3_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mix3_FFmpeg)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FadeVolume_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FadeVolume_FFmpeg)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
