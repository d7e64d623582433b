// 60 groups per second through the video queue on the real steady clock, the way the engine's
// loop thread feeds it (blocked by the queue's bound), with a render callable that does
// nothing. Reported: the play-clock time of each presentation minus its presentation point
// (due time − 5 ms), p50 and p95 in ms. No peer presents frames inside our process, so the
// figure stands alone. VLM_VIDEO_QUEUE_BENCH_SECONDS overrides the 10 s run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/VideoQueue.h"

namespace vlm {
namespace {

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

void BM_VideoQueuePresentationLateness(benchmark::State& state) {
  int seconds = static_cast<int>(state.range(0));
  if (const char* env = std::getenv("VLM_VIDEO_QUEUE_BENCH_SECONDS")) {
    seconds = std::max(1, std::atoi(env));
  }
  const int groups = 60 * seconds;
  const double stepMs = 1000.0 / 60.0;
  std::vector<double> lateness;
  for (auto _ : state) {
    lateness.clear();
    lateness.reserve(static_cast<size_t>(groups));
    std::mutex mutex;
    VideoQueue* self = nullptr;
    VideoQueue queue(
        [&](const std::shared_ptr<VideoSampleGroup>& g) {
          const double now = self->GetTime();
          std::lock_guard<std::mutex> guard(mutex);
          lateness.push_back(now - (g->samples[0]->meta->media_time_ms - 5.0));
        },
        0.0, 1.0, PlayClock::kClockFollowsLateVideo);
    self = &queue;
    for (int i = 0; i < groups; ++i) {
      auto group = std::make_shared<VideoSampleGroup>();
      auto sample = std::make_shared<MediaSample>(std::shared_ptr<AVFrame>());
      sample->meta->media_time_ms = stepMs * (i + 1);  // due times ahead of the first present
      group->samples.push_back(sample);
      queue.QueueSampleGroup(group, false);
    }
    queue.WaitFinish();
  }
  // The first group of a queue is presented at once, outside the schedule.
  if (!lateness.empty()) lateness.erase(lateness.begin());
  state.counters["groups"] = static_cast<double>(lateness.size());
  state.counters["p50_ms"] = Percentile(lateness, 0.50);
  state.counters["p95_ms"] = Percentile(lateness, 0.95);
  state.counters["max_ms"] = Percentile(lateness, 1.0);
}
BENCHMARK(BM_VideoQueuePresentationLateness)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vlm
