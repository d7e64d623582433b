// The playback engine on a 10 s 5760x2880 30 fps clip with AAC, H.264 and HEVC, made with the
// ffmpeg tool at start-up, 4 decoder threads everywhere, a render callable that does nothing:
//   - presented groups per wall second at rate 8, beside
//     `mpv --no-config --untimed --vo=null --ao=null` frames per second on the same file;
//   - at rate 1 on a 4 s cut of the same clip: groups queued
//     more than 100 ms late (the video queue's record), audio chunks dropped late (the audio
//     player's record) and the A/V error (audio minus video source time of one clip in
//     GetPlayPosition, read every 33 ms), beside mpv's `frame-drop-count` and `avsync` on the
//     same file, read from its status line (mpv under script(1), which gives it a terminal);
//   - PrepareAsync to PREPARE and Seek to SEEK (first frame presented), beside
//     `ffmpeg -ss T -i f.mp4 -frames:v 1 -f null -`.
// Each benchmark reports its own figure and the peer's as counters of one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/PreviewerSourceBuilder.h"
#include "iosource/test/media_test_support.h"
#include "logging/llog.h"
#include "playback/Previewer2.h"
#include "vlm_test/bench_pass.h"
#include "vlm_test/mpv_status.h"
#include "vlm_test/test_support.h"

namespace vlm {
namespace {

constexpr int kThreads = 4;
// CTest's one pass checks that every case runs, not how fast: its clips are 2 s, which spares
// most of the encoding at start-up.
const int kClipSeconds = vlm_test::BenchOnePass() ? 2 : 10;
const int kShortClipSeconds = vlm_test::BenchOnePass() ? 2 : 4;
const double kClipMs = 1000.0 * kClipSeconds;
const int kFrames = 30 * kClipSeconds;
const double kSeekMs = 0.65 * kClipMs;
const double kShortClipMs = 1000.0 * kShortClipSeconds;
using Wall = std::chrono::steady_clock;

const bool kNullAudio = [] { return setenv("ALSOFT_DRIVERS", "null", 1) == 0; }();

const std::string& Clip(bool hevc) {
  auto make = [](bool h265) {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    const std::string seconds = std::to_string(kClipSeconds);
    return test::MediaFixtures::Get().Make(
        std::string(h265 ? "big_hevc_" : "big_h264_") + seconds + "s.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=5760x2880:rate=30:duration=" + seconds, "-f",
         "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=" + seconds, "-ac", "2",
         "-c:v",
         h265 ? "libx265" : "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "128k", "-shortest"});
  };
  static const std::string h264 = make(false);
  static const std::string h265 = make(true);
  return hevc ? h265 : h264;
}

// The short cut for the rate-1 run, H.264 only.
const std::string& ShortClip() {
  static const std::string path = [] {
    Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    const std::string seconds = std::to_string(kShortClipSeconds);
    return test::MediaFixtures::Get().Make(
        "big_h264_cut_" + seconds + "s.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=5760x2880:rate=30:duration=" + seconds, "-f",
         "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=" + seconds, "-ac", "2",
         "-c:v", "libx264",
         "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
         "128k", "-shortest"});
  }();
  return path;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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

  explicit Run(const std::string& path, double clipMs = kClipMs) {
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
    clip.endTimeMsInSrc = clipMs;
    clip.totalSrcDurationMs = clipMs;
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
    return WaitFor(type, count, std::chrono::seconds(seconds));
  }
  bool WaitFor(PreviewerNotifyType type, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, timeout, [&] {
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
BENCHMARK(BM_Rate8GroupsPerSecond)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Repetitions(vlm_test::BenchRepetitions(10))
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// mpv's drop count at the end and |avsync| of every status line it printed.
struct MpvSync {
  int drops = -1;
  std::vector<double> avsyncMs;
};

MpvSync MpvRate1(const std::string& path) {
  const vlm_test::MpvStatus status = vlm_test::RunMpvStatus(
      {"--no-config", "--vo=null", "--ao=null",
       "--vd-lavc-threads=" + std::to_string(kThreads), path},
      {"frame-drop-count", "=avsync", "time-pos/full"});
  MpvSync sync;
  if (status.status != 0) return sync;
  for (const std::vector<double>& line : status.lines) {
    if (std::isnan(line[0]) || std::isnan(line[1])) continue;
    sync.drops = static_cast<int>(line[0]);
    sync.avsyncMs.push_back(std::fabs(line[1]) * 1000.0);
  }
  return sync;
}

void BM_Rate1LateAndAvSync(benchmark::State& state) {
  const std::string& path = ShortClip();
  if (path.empty()) return state.SkipWithError("clip");
  size_t lateGroups = 0;
  size_t droppedChunks = 0;
  std::vector<double> avAbs;
  for (auto _ : state) {
    avAbs.clear();
    double seconds = 0;
    std::string log;
    {
      // Both records are I records on standard output.
      Configuration::GetInstance().minLevel = LOG_LEVEL_I;
      test::LogCapture capture;
      {
        Run run(path, kShortClipMs);
        run.engine->PrepareAsync(0);
        if (run.Wait(PreviewerNotifyType::PREPARE, 1)) {
          const auto start = Wall::now();
          run.engine->Play();
          while (!run.WaitFor(PreviewerNotifyType::COMPLETE, 1, std::chrono::milliseconds(33))) {
            const double wallMs =
                std::chrono::duration<double, std::milli>(Wall::now() - start).count();
            if (wallMs > 3 * kShortClipMs) break;
            const PlayPosition position = run.engine->GetPlayPosition();
            auto video = position.sources.find("video");
            auto audio = position.sources.find("audio");
            if (video != position.sources.end() && audio != position.sources.end() &&
                video->second.clipIndex == audio->second.clipIndex && wallMs > 100) {
              avAbs.push_back(std::fabs(audio->second.srcTimeMs - video->second.srcTimeMs));
            }
          }
          seconds = std::chrono::duration<double>(Wall::now() - start).count();
        }
      }
      log = capture.Stop();
      Configuration::GetInstance().minLevel = LOG_LEVEL_W;
    }
    if (seconds <= 0) return state.SkipWithError("prepare");
    lateGroups = CountOf(log, "sample too late");
    droppedChunks = CountOf(log, "audio buffer delayed");
    state.SetIterationTime(seconds);
  }
  const MpvSync mpv = MpvRate1(path);
  state.counters["late_groups"] = static_cast<double>(lateGroups);
  state.counters["late_dropped_chunks"] = static_cast<double>(droppedChunks);
  state.counters["av_abs_p50_ms"] = Percentile(avAbs, 0.5);
  state.counters["av_abs_p95_ms"] = Percentile(avAbs, 0.95);
  state.counters["av_samples"] = static_cast<double>(avAbs.size());
  state.counters["mpv_frame_drops"] = mpv.drops;
  state.counters["mpv_avsync_abs_p95_ms"] = Percentile(mpv.avsyncMs, 0.95);
  state.counters["mpv_avsync_samples"] = static_cast<double>(mpv.avsyncMs.size());
  state.counters["drops_beside_mpv"] =
      static_cast<double>(lateGroups + droppedChunks) - std::max(mpv.drops, 0);
}
BENCHMARK(BM_Rate1LateAndAvSync)->UseManualTime()->Iterations(1)->Repetitions(vlm_test::BenchRepetitions(10))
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
    ->Repetitions(vlm_test::BenchRepetitions(10))->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vlm
