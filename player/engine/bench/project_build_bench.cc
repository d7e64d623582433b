// The build of a 1000-clip project (video, the clips' own sound with gaps, and a looped music
// track cut around slowed stretches): source builder, then the project track list. No peer: the
// figure is reported in ms.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/PreviewerSourceBuilder.h"
#include "engine/ProjectTrackList.h"

namespace {

vlm::PreviewerSourceBuilder MakeBuilder(int clips) {
  vlm::PreviewerSourceBuilder builder;
  for (int i = 0; i < clips; ++i) {
    // Clips read inside their sources, so their transitions need no repeated frames.
    vlm::FileClipBuildConfig config({"/media/clip_" + std::to_string(i) + ".mp4"});
    config.startTimeMsInSrc = 1000;
    config.endTimeMsInSrc = 5000;
    config.totalSrcDurationMs = 60000;
    config.hasAudio = i % 2 == 0;
    config.endCutscenesDurationMs = i % 4 == 1 ? 500 : 0;
    if (i % 10 == 3) config.timeScales = {vlm::TimeScale{2000, 3000, 0.5}};
    builder.AddFileClip(config);
  }
  builder.loopBgm = true;
  vlm::BgmClipInfo music;
  music.url = "/media/music.m4a";
  music.startTimeMsInSrc = 3000;
  music.srcDurationMs = 180000;
  builder.bgmClips = {music};
  return builder;
}

void BM_BuildProject1000ClipsLoopedMusic(benchmark::State& state) {
  const int clips = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vlm::PreviewerSourceBuilder builder = MakeBuilder(clips);
    vlm::ProjectTrackList project(false);
    auto error = project.SetSource(builder.Build());
    if (error != nullptr) {
      state.SkipWithError(error->desc.c_str());
      break;
    }
    benchmark::DoNotOptimize(project.GetDurationMs());
  }
  state.counters["clips"] = clips;
}
BENCHMARK(BM_BuildProject1000ClipsLoopedMusic)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
