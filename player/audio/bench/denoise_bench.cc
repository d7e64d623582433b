// Mono 48 kHz 16-bit denoising in 1024-sample frames, one thread: AudioDenoise (speexdsp, then
// RNNoise, then the 2-input mix) beside speexdsp alone and `ffmpeg -af afftdn` on the same raw
// input (timed by its own -benchmark figure). The input is made with ffmpeg at start-up.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/RnnDenoise.h"
#include "audio/test/audio_test_support.h"
#include "logging/llog.h"

namespace vlm {
namespace {

constexpr int kSeconds = 10;
// Taking the frame length from the denoiser itself keeps both in-process benchmarks and the
// per-frame figures on the same unit of 1024 samples.
constexpr int kN = AudioDenoise::kFrameSamples;

struct Fixture {
  test::TempDir dir{"denoise_bench"};
  std::vector<std::shared_ptr<AVFrame>> frames;
};

// Builds the shared input on the first call and returns the same object afterwards. The second
// static runs its lambda once, so whichever benchmark starts first pays for the generation,
// outside its timed part.
Fixture& Files() {
  static Fixture fixture;
  static const bool made = [] {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    const std::string d = std::to_string(kSeconds);
    const auto raw = test::MakeRawAudio(
        fixture.dir, "in.s16le",
        {"-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=" + d + ",volume=0.25[s];"
         "anoisesrc=amplitude=0.05:seed=92:sample_rate=48000:duration=" + d + "[n];"
         "[s][n]amix=inputs=2:normalize=0",
         "-ac", "1"},
        "s16le");
    fixture.frames = test::FramesFromRaw(raw, AV_SAMPLE_FMT_S16, AV_CH_LAYOUT_MONO, 48000, kN,
                                         AVRational{1, 1000});
    // Ten seconds are 480000 samples, that is 468 whole frames and a rest of 768. The short last
    // frame is dropped because the speexdsp benchmark copies kN samples from each frame and would
    // read past its end.
    if (!fixture.frames.empty() && fixture.frames.back()->nb_samples != kN)
      fixture.frames.pop_back();
    return true;
  }();
  (void)made;
  return fixture;
}

// Times one pass of `body` over all frames per iteration and reports that time by hand, so
// fetching the input and the loop's own bookkeeping stay out of the figure.
template <typename Fn>
void RunOurs(benchmark::State& state, Fn body) {
  const auto& frames = Files().frames;
  if (frames.empty()) return state.SkipWithError("no input");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body(frames);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    seconds += s;
  }
  // Counts the frames of all iterations together. With 468 frames, 3 iterations and 1.404 seconds
  // in total, n is 1404, which gives 1 ms per frame and 1.024 Msamples per second.
  const double n = static_cast<double>(frames.size()) * static_cast<double>(state.iterations());
  state.counters["Msamples_per_s"] = n * kN / seconds / 1e6;
  state.counters["ms_per_frame"] = seconds / n * 1e3;
}

void BM_Denoise_Ours(benchmark::State& state) {
  RunOurs(state, [](const std::vector<std::shared_ptr<AVFrame>>& frames) {
    // A new denoiser for each pass means that no adapted state carries over between iterations;
    // its construction is part of the measured time.
    AudioDenoise denoise(AVRational{1, 1000}, 0.5f, 0.5f);
    for (const auto& f : frames) {
      denoise.SendFrame(f);
      while (auto out = denoise.RecvFrame()) benchmark::DoNotOptimize(out.get());
    }
    // Samples still held inside come out only after the end is signalled, hence the second drain.
    denoise.SendEof();
    while (auto out = denoise.RecvFrame()) benchmark::DoNotOptimize(out.get());
  });
}

void BM_Denoise_SpeexdspAlone(benchmark::State& state) {
  RunOurs(state, [](const std::vector<std::shared_ptr<AVFrame>>& frames) {
    SpeexPreprocessState* st = speex_preprocess_state_init(kN, 48000);
    int on = 1, off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    // Gain control is switched off so that the denoiser is the work being compared.
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    std::vector<int16_t> buffer(kN);
    for (const auto& f : frames) {
      // speex_preprocess_run overwrites its buffer, so it works on a copy; the shared frames must
      // stay unchanged for later iterations and benchmarks.
      std::memcpy(buffer.data(), f->data[0], sizeof(int16_t) * kN);
      speex_preprocess_run(st, buffer.data());
      benchmark::DoNotOptimize(buffer.data());
    }
    speex_preprocess_state_destroy(st);
  });
}

// Runs ffmpeg as a child process per iteration and takes the wall time it prints, which leaves out
// the cost of spawning it as seen from here. The frames are needed only for their count.
void BM_Denoise_FFmpegAfftdn(benchmark::State& state) {
  const auto& frames = Files().frames;
  // The log level must stay at info, since ffmpeg prints its benchmark line at that level and the
  // parsing below depends on it.
  const std::vector<std::string> args = {
      "/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-nostats",
      "-benchmark", "-threads", "1", "-filter_threads", "1", "-y",
      "-f", "s16le", "-ar", "48000", "-ac", "1", "-i", Files().dir.File("in.s16le"),
      "-af", "afftdn", "-f", "s16le", Files().dir.File("out.s16le")};
  double seconds = 0;
  for (auto _ : state) {
    std::string output;
    if (vlm_test::RunProgram(args, &output) != 0) return state.SkipWithError("ffmpeg failed");
    const size_t at = output.find("rtime=");
    // Skips the 6 characters of "rtime=", and atof stops at the unit behind the number. A missing
    // field becomes -1 and an unreadable one 0, so the single check below catches both.
    const double s = at == std::string::npos ? -1 : std::atof(output.c_str() + at + 6);
    if (s <= 0) return state.SkipWithError("no rtime");
    state.SetIterationTime(s);
    seconds += s;
  }
  const double n = static_cast<double>(frames.size()) * static_cast<double>(state.iterations());
  state.counters["Msamples_per_s"] = n * kN / seconds / 1e6;
  state.counters["ms_per_frame"] = seconds / n * 1e3;
}

// Manual time is required here: without it the values given to SetIterationTime would not be the
// ones reported.
BENCHMARK(BM_Denoise_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Denoise_SpeexdspAlone)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Denoise_FFmpegAfftdn)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
