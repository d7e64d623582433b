// The OpenAL output on openal-soft's null device, which plays in real time: the CPU time the
// feeding thread spends per second of audio played (our code and the OpenAL calls it makes),
// the whole process's (openal-soft's mixer thread included), and the largest latency seen.
// There is no peer ratio: the device sets the pace.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "audio/al_audio_render.h"
#include "logging/llog.h"

namespace vlm {
namespace {

// openal-soft reads its configuration at its first call: the null back end is chosen before.
const bool kNullBackEnd = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ALOutputPlay(benchmark::State& state) {
  Configuration::GetInstance().minLevel = LOG_LEVEL_W;
  if (!kNullBackEnd) state.SkipWithError("no null back end");
  const int chunks = static_cast<int>(state.range(0));  // 20 ms each
  std::vector<int16_t> chunk(960 * 2);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<int16_t>((i * 37) % 2000);
  double thread_cpu = 0, process_cpu = 0, audio = 0;
  int max_latency = 0;
  for (auto _ : state) {
    ALAudioRender render(2, 48000);
    render.Start();
    const double t0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < chunks; ++i) {
      if (!render.Play(reinterpret_cast<const uint8_t*>(chunk.data()), 3840)) {
        state.SkipWithError("Play failed");
        break;
      }
      max_latency = std::max(max_latency, render.GetLantencyUs());
    }
    thread_cpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    process_cpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
    audio += chunks * 0.02;
    render.Release();
  }
  state.counters["feed_cpu_pct_of_core"] = audio > 0 ? 100.0 * thread_cpu / audio : 0;
  state.counters["process_cpu_pct_of_core"] = audio > 0 ? 100.0 * process_cpu / audio : 0;
  state.counters["max_latency_us"] = max_latency;
}
BENCHMARK(BM_ALOutputPlay)->Arg(250)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
