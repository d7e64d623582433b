// Mixed audio through the audio player at rate 1 on openal-soft's null device, which plays in
// real time: chunks dropped (must be 0) and the feeding thread's CPU per second of audio (our
// pacing plus the OpenAL calls it makes; target below 1 % of a core). No peer runs this step
// alone, so there is no ratio; the whole playback is set beside mpv with the engine.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "audio/al_audio_render.h"
#include "engine/PreviewAudioPlayer.h"
#include "logging/llog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace vlm {
namespace {

// openal-soft reads its configuration at its first call: the null back end is chosen before.
const bool kNullBackEnd = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The OpenAL output, noting on the calling (feeding) thread how many chunks it got and that
// thread's CPU time after each.
class MeasuredOutput : public AudioRender {
 public:
  MeasuredOutput() : inner_(PreviewAudioPlayer::kChannels, PreviewAudioPlayer::kSampleRate) {}
  void Start() override { inner_.Start(); }
  void Pause() override { inner_.Pause(); }
  void Flush() override { inner_.Flush(); }
  void Release() override { inner_.Release(); }
  bool Play(const uint8_t* data, int length) override {
    bool ok = inner_.Play(data, length);
    ++plays;
    feedCpuSeconds = ThreadCpuSeconds();
    return ok;
  }
  int GetLantencyUs() override { return inner_.GetLantencyUs(); }
  void SetVolume(double volume) override { inner_.SetVolume(volume); }
  double GetVolume() override { return inner_.GetVolume(); }

  std::atomic<int> plays{0};
  std::atomic<double> feedCpuSeconds{0.0};

 private:
  ALAudioRender inner_;
};

// Mixer-sized samples (1024 frames) of a 440 Hz tone, stamped on the media timeline.
std::vector<std::shared_ptr<MixedAudioSample>> Tone(double seconds) {
  const int frames = 1024;
  const int count = static_cast<int>(seconds * PreviewAudioPlayer::kSampleRate / frames);
  std::vector<std::shared_ptr<MixedAudioSample>> samples;
  for (int s = 0; s < count; ++s) {
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = PreviewAudioPlayer::kSampleRate;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = frames;
    if (av_frame_get_buffer(frame.get(), 0) != 0) return {};
    auto* pcm = reinterpret_cast<int16_t*>(frame->data[0]);
    for (int i = 0; i < frames; ++i) {
      const double t = static_cast<double>(s * frames + i) / PreviewAudioPlayer::kSampleRate;
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 440 * t));
    }
    auto sample = std::make_shared<MixedAudioSample>();
    sample->sample = std::make_shared<MediaSample>(frame);
    sample->sample->meta->media_time_ms = 1000.0 * s * frames / PreviewAudioPlayer::kSampleRate;
    samples.push_back(std::move(sample));
  }
  return samples;
}

void BM_AudioPlayerRate1(benchmark::State& state) {
  Configuration::GetInstance().minLevel = LOG_LEVEL_W;
  if (!kNullBackEnd) state.SkipWithError("no null back end");
  const double seconds = static_cast<double>(state.range(0));
  const auto samples = Tone(seconds);
  const int chunks = static_cast<int>(samples.size()) * 1024 * 4 / PreviewAudioPlayer::kChunkBytes;
  int dropped = 0;
  double feedCpu = 0.0;
  double audio = 0.0;
  for (auto _ : state) {
    auto output = std::make_shared<MeasuredOutput>();
    PlayClock clock;
    PreviewAudioPlayer player(&clock, output);
    player.StartPlay();
    for (const auto& sample : samples) player.EnqueueSample(sample);
    clock.Resume(0.0);
    // The last chunk is due at the end of the audio; everything is played or dropped by then.
    while (clock.GetTime() < seconds * 1000.0 + 200.0 && output->plays.load() < chunks) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    player.Release();
    dropped += chunks - output->plays.load();
    feedCpu += output->feedCpuSeconds.load();
    audio += seconds;
  }
  state.counters["chunks"] = chunks;
  state.counters["dropped"] = dropped;
  state.counters["feed_cpu_pct_of_core"] = audio > 0 ? 100.0 * feedCpu / audio : 0.0;
  if (dropped != 0) state.SkipWithError("chunks were dropped");
}
BENCHMARK(BM_AudioPlayerRate1)
    ->Arg(60)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
