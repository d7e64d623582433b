// The playback engine on a 10 s 5760x2880 30 fps clip with AAC, H.264 and HEVC, made with the
// ffmpeg tool at start-up, 4 decoder threads everywhere, a render callable that does nothing:
//   - presented groups per wall second at rate 8, beside
//     `mpv --no-config --untimed --vo=null --ao=null` frames per second on the same file;
//   - PrepareAsync to PREPARE and Seek to SEEK (first frame presented), beside
//     `ffmpeg -ss T -i f.mp4 -frames:v 1 -f null -`.
// Each benchmark reports its own figure and the peer's as counters of one run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "engine/PreviewerSourceBuilder.h"
#include "iosource/test/media_test_support.h"
#include "logging/llog.h"
#include "playback/Previewer2.h"
#include "vlm_test/test_support.h"

namespace vlm {
namespace {

constexpr int kThreads = 4;
constexpr double kClipMs = 10000;
constexpr int kFrames = 300;
constexpr double kSeekMs = 6500;
using Wall = std::chrono::steady_clock;

const bool kNullAudio = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

const std::string& Clip(bool hevc) {
  auto make = [](bool h265) {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    return test::MediaFixtures::Get().Make(
        h265 ? "big_hevc.mp4" : "big_h264.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=5760x2880:rate=30:duration=10", "-f", "lavfi", "-i",
         "sine=frequency=1000:sample_rate=48000:duration=10", "-ac", "2", "-c:v",
         h265 ? "libx265" : "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "128k", "-shortest"});
  };
  static const std::string h264 = make(false);
  static const std::string h265 = make(true);
  return hevc ? h265 : h264;
}

double WallSeconds(const std::vector<std::string>& argv) {
  const auto start = Wall::now();
  std::string output;
  if (vlm_test::RunProgram(argv, &output) != 0) return -1;
  return std::chrono::duration<double>(Wall::now() - start).count();
}

// One engine on the clip, the notes it sent and the groups it presented.
struct Run {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<std::pair<PreviewerNotifyType, int>> notes;
  std::atomic<int> presented{0};
  std::shared_ptr<Previewer2> engine = std::make_shared<Previewer2>();

  explicit Run(const std::string& path) {
    engine->SetNotifier([this](Previewer2*, PreviewerNotifyType type, int value, int,
                               const std::string&, const std::string&, const any&) {
      std::lock_guard<std::mutex> lock(mutex);
      notes.emplace_back(type, value);
      cond.notify_all();
    });
    engine->SetVideoRender([this](const std::shared_ptr<VideoSampleGroup>&) { ++presented; });
    engine->SetOptions({{PreviewerOptionKey::kEnableVideoHWAccel, any(false)},
                        {PreviewerOptionKey::kDecoderThreads, any(kThreads)}});
    FileClipBuildConfig clip({path});
    clip.endTimeMsInSrc = kClipMs;
    clip.totalSrcDurationMs = kClipMs;
    clip.hasAudio = true;
    clip.fps = 30;
    clip.width = 5760;
    clip.height = 2880;
    PreviewerSourceBuilder builder;
    builder.AddFileClip(clip);
    engine->SetSource(builder.Build());
  }
  ~Run() { engine->Release(); }

  bool Wait(PreviewerNotifyType type, size_t count, int seconds = 120) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(seconds), [&] {
      size_t n = 0;
      for (const auto& note : notes) n += note.first == type;
      return n >= count;
    });
  }
};

void BM_Rate8GroupsPerSecond(benchmark::State& state) {
  const std::string& path = Clip(state.range(0) != 0);
  if (path.empty()) return state.SkipWithError("clip");
  double ours = 0;
  for (auto _ : state) {
    Run run(path);
    run.engine->SetPlayRate(8);
    run.engine->PrepareAsync(0);
    if (!run.Wait(PreviewerNotifyType::PREPARE, 1)) return state.SkipWithError("prepare");
    const int before = run.presented.load();
    const auto start = Wall::now();
    run.engine->Play();
    if (!run.Wait(PreviewerNotifyType::COMPLETE, 1)) return state.SkipWithError("complete");
    const double seconds = std::chrono::duration<double>(Wall::now() - start).count();
    ours = (run.presented.load() - before) / seconds;
    state.SetIterationTime(seconds);
  }
  const double mpv = WallSeconds({"/usr/bin/mpv", "--no-config", "--untimed", "--vo=null",
                                  "--ao=null", "--really-quiet",
                                  "--vd-lavc-threads=" + std::to_string(kThreads), path});
  // With its audio output, mpv runs no faster than the audio clock; without audio it decodes
  // flat out.
  const double mpvSilent = WallSeconds({"/usr/bin/mpv", "--no-config", "--untimed", "--vo=null",
                                        "--ao=null", "--really-quiet", "--no-audio",
                                        "--vd-lavc-threads=" + std::to_string(kThreads), path});
  state.counters["mpv_no_audio_frames_per_s"] = mpvSilent > 0 ? kFrames / mpvSilent : 0;
  state.counters["ours_groups_per_s"] = ours;
  state.counters["mpv_frames_per_s"] = mpv > 0 ? kFrames / mpv : 0;
  state.counters["ratio"] = mpv > 0 ? ours / (kFrames / mpv) : 0;
}
BENCHMARK(BM_Rate8GroupsPerSecond)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(10)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_PrepareAndSeekToFirstFrame(benchmark::State& state) {
  const std::string& path = Clip(state.range(0) != 0);
  if (path.empty()) return state.SkipWithError("clip");
  double prepareMs = 0;
  double seekMs = 0;
  for (auto _ : state) {
    Run run(path);
    auto start = Wall::now();
    run.engine->PrepareAsync(0);
    if (!run.Wait(PreviewerNotifyType::PREPARE, 1)) return state.SkipWithError("prepare");
    prepareMs = std::chrono::duration<double, std::milli>(Wall::now() - start).count();
    start = Wall::now();
    run.engine->Seek(kSeekMs);
    if (!run.Wait(PreviewerNotifyType::SEEK, 1)) return state.SkipWithError("seek");
    seekMs = std::chrono::duration<double, std::milli>(Wall::now() - start).count();
    state.SetIterationTime((prepareMs + seekMs) / 1000.0);
  }
  auto peer = [&](double atMs) {
    return 1000.0 * WallSeconds({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-threads",
                                 std::to_string(kThreads), "-ss", std::to_string(atMs / 1000.0),
                                 "-i", path, "-frames:v", "1", "-f", "null", "-"});
  };
  const double peerPrepare = peer(0);
  const double peerSeek = peer(kSeekMs);
  state.counters["prepare_ms"] = prepareMs;
  state.counters["ffmpeg_first_frame_ms"] = peerPrepare;
  state.counters["seek_ms"] = seekMs;
  state.counters["ffmpeg_seek_frame_ms"] = peerSeek;
  state.counters["prepare_ratio"] = prepareMs > 0 ? peerPrepare / prepareMs : 0;
  state.counters["seek_ratio"] = seekMs > 0 ? peerSeek / seekMs : 0;
}
BENCHMARK(BM_PrepareAndSeekToFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)
    ->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
