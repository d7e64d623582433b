// The player's render container in process, in a window of the X server named by DISPLAY
// (Mesa's llvmpipe), on 3 s 30 fps H.264 clips with AAC made with the ffmpeg tool at start-up
// (short, for the bench stage): 5760x2880 in an 800x600 window and full screen (1920x1080), and
// 320x240 in an 800x600 window; beside `mpv --no-config --vo=gpu --gpu-api=opengl
// --gpu-context=x11egl --hwdec=no --ao=null` in a window of the same size on the same file. Both decode with libavcodec's automatic thread count (cores + 1,
// at most 16: given to mpv as a number) and draw with the same LP_NUM_THREADS; our audio goes
// to openal-soft's null device.
//
// One run is a start, a play to the end and the tear-down. Ours, from the counting sample
// source: frames shown per second between the first frame and the end, frames never shown,
// start (the container made) to first frame; groups queued late and audio dropped late (the
// engine's records); |audio - video| source time of one clip in GetPlayPosition every 33 ms.
// mpv's, from its status line and its log: the same frame figures from `estimated-frame-number`
// and `frame-drop-count`, start (its clock) to "first video frame after restart shown", and
// |avsync|; `estimated-display-fps` where it has one (Xvfb gives no refresh rate, so mostly
// not: then -1). CPU time per second of each run, start to tear-down: ours from this process's
// usage, mpv's from its (reaped) process tree.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/private/qt/PlatformSetup.h"
#include "MediaTexture/MediaTextureGroup.h"
#include "Source/Sequence/SequenceSource.h"
#include "iosource/test/media_test_support.h"
#include "logging/llog.h"
#include "playback/Previewer2.h"
#include "renderer_container.h"
#include "vlm_test/mpv_status.h"
#include "vlm_test/test_support.h"

namespace {

using Wall = std::chrono::steady_clock;

constexpr int kClipSeconds = 3;
constexpr int kFps = 30;
constexpr int kClipFrames = kClipSeconds * kFps;
constexpr const char* kDefaultLlvmpipeThreads = "4";

// Before any library reads them; a caller's LP_NUM_THREADS is kept and given to mpv as well.
const bool kEnvironment = [] {
  setenv("ALSOFT_DRIVERS", "null", 1);
  setenv("LP_NUM_THREADS", kDefaultLlvmpipeThreads, 0);
  return true;
}();

// libavcodec's own choice for thread_count 0, which the container asks for.
int AutomaticDecoderThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cpus = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
  return cpus > 1 ? std::min(cpus + 1, 16) : 1;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// User and system CPU time in s of this process (RUSAGE_SELF) or of its reaped children.
double CpuSeconds(int who) {
  rusage usage{};
  if (getrusage(who, &usage) != 0) return 0;
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// The clip of `size` ("WxH"), made once per process.
std::string MakeClip(const std::string& name, const std::string& size) {
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_W;
  const std::string seconds = std::to_string(kClipSeconds);
  return vlm::test::MediaFixtures::Get().Make(
      name, {"-f", "lavfi", "-i",
             "testsrc2=size=" + size + ":rate=" + std::to_string(kFps) + ":duration=" + seconds,
             "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=" + seconds,
             "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt",
             "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest"});
}

const std::string& BigClip() {
  static const std::string path = MakeClip("big_h264_3s.mp4", "5760x2880");
  return path;
}

const std::string& SmallClip() {
  static const std::string path = MakeClip("small_h264_3s.mp4", "320x240");
  return path;
}

// The widget application with the engine's platform set-up around it, as the program makes
// it; it lives until the process ends.
QApplication* App() {
  static QApplication* app = [] {
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    Oryol::PlatformSetupStage0();
    static int argc = 1;
    static char name[] = "player_app_bench";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Oryol::PlatformSetupStage1(made);
    return made;
  }();
  return app;
}

// Counts the groups that reach a texture (render thread) and notes when the first did.
class CountingSource : public zelrender::SequenceSource {
 public:
  CountingSource() : SequenceSource(true) {}

  void Update() override {
    SequenceSource::Update();
    const auto presenting = GetPresentingFrameGroup();
    if (!presenting || !presenting->GetSampleGroup()) return;
    // A weak reference keeps no decoded frame from going back to its pool, and its control
    // block from being reused, so equal owners are the same group.
    const std::shared_ptr<vlm::VideoSampleGroup>& group = presenting->GetSampleGroup();
    if (!last_.owner_before(group) && !group.owner_before(last_)) return;
    last_ = group;
    const int64_t now = Wall::now().time_since_epoch().count();
    if (shown_.fetch_add(1) == 0) firstAt_.store(now);
  }

  int shown() const { return shown_.load(); }
  Wall::time_point firstAt() const { return Wall::time_point(Wall::duration(firstAt_.load())); }

 private:
  std::weak_ptr<vlm::VideoSampleGroup> last_;  // render thread
  std::atomic<int> shown_{0};
  std::atomic<int64_t> firstAt_{0};
};

class CountingContainer : public RendererContainer {
 public:
  using RendererContainer::RendererContainer;
  using RendererContainer::engine;

  const std::shared_ptr<CountingSource> source = std::make_shared<CountingSource>();

 protected:
  std::shared_ptr<zelrender::SequenceSource> createSampleSource() override { return source; }
};

// |audio - video| source time of one clip from GetPlayPosition every 33 ms, on a thread of
// its own: under load the GUI thread waits behind the window's GL work and would sample
// unevenly.
class AvSampler {
 public:
  explicit AvSampler(CountingContainer* container)
      : container_(container), thread_([this] { Run(); }) {}
  ~AvSampler() { Stop(); }

  std::vector<double> Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    if (thread_.joinable()) thread_.join();
    return samples_;
  }

 private:
  void Run() {
    try {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!cond_.wait_for(lock, std::chrono::milliseconds(RendererContainer::kPollIntervalMs),
                             [this] { return stop_; })) {
        lock.unlock();
        Sample();
        lock.lock();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "A/V sampling stopped: %s\n", e.what());
    }
  }

  void Sample() {
    const auto engine = container_->engine();
    if (!engine || !engine->IsPlaying() || container_->source->shown() == 0) return;
    // The first 100 ms after the first frame, the audio device is still starting.
    const double sinceFirstMs = std::chrono::duration<double, std::milli>(
                                    Wall::now() - container_->source->firstAt())
                                    .count();
    if (sinceFirstMs <= 100) return;
    const vlm::PlayPosition position = engine->GetPlayPosition();
    const auto video = position.sources.find("video");
    const auto audio = position.sources.find("audio");
    if (video != position.sources.end() && audio != position.sources.end() &&
        video->second.clipIndex == audio->second.clipIndex) {
      samples_.push_back(std::fabs(audio->second.srcTimeMs - video->second.srcTimeMs));
    }
  }

  CountingContainer* const container_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool stop_ = false;
  std::vector<double> samples_;  // sampling thread until joined
  std::thread thread_;
};

struct OurRun {
  bool ok = false;
  const char* error = "";
  double startToFirstMs = 0;
  double playSeconds = 0;
  double cpuPerSecond = 0;
  int shown = 0;
  size_t lateGroups = 0;
  size_t droppedAudio = 0;
  std::vector<double> avMs;
};

OurRun PlayOnce(const std::string& path, int width, int height) {
  OurRun run;
  std::string log;
  {
    // Both records are I records on standard output.
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_I;
    vlm::test::LogCapture capture;
    {
      const auto start = Wall::now();
      const double cpuAtStart = CpuSeconds(RUSAGE_SELF);
      auto container = std::make_unique<CountingContainer>(std::vector<std::string>{path});
      container->resize(width, height);
      container->show();
      std::atomic<int64_t> completedAt{0};
      std::atomic<bool> failed{false};
      QObject context;
      CountingContainer* c = container.get();
      // As the player's window does once the engine is prepared.
      QObject::connect(c, &RendererContainer::prepareFinished, &context,
                       [c] { c->startPlay(0); }, Qt::QueuedConnection);
      QObject::connect(c, &RendererContainer::prepareFailed, &context,
                       [&failed](int) { failed = true; }, Qt::DirectConnection);
      QObject::connect(c, &RendererContainer::playingError, &context,
                       [&failed](int, QString) { failed = true; }, Qt::DirectConnection);
      QObject::connect(
          c, &RendererContainer::playingCompleted, &context,
          [&completedAt] { completedAt = Wall::now().time_since_epoch().count(); },
          Qt::DirectConnection);
      container->init();

      AvSampler sampler(c);
      QEventLoop loop;
      QTimer poll;
      poll.setInterval(RendererContainer::kPollIntervalMs);
      const double limitMs = 30000.0 + 3000.0 * kClipSeconds;
      QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const double wallMs =
            std::chrono::duration<double, std::milli>(Wall::now() - start).count();
        if (completedAt.load() != 0 || failed.load() || wallMs > limitMs) loop.quit();
      });
      poll.start();
      loop.exec();
      poll.stop();
      run.avMs = sampler.Stop();

      run.shown = c->source->shown();
      if (failed.load()) {
        run.error = "the engine failed";
      } else if (completedAt.load() == 0) {
        run.error = "playback did not complete";
      } else if (run.shown == 0) {
        run.error = "no frame was shown";
      } else {
        run.ok = true;
        const Wall::time_point first = c->source->firstAt();
        const Wall::time_point end{Wall::duration(completedAt.load())};
        run.startToFirstMs = std::chrono::duration<double, std::milli>(first - start).count();
        run.playSeconds = std::chrono::duration<double>(end - first).count();
      }
      container->uninit();
      container.reset();
      QCoreApplication::processEvents();
      const double wallS = std::chrono::duration<double>(Wall::now() - start).count();
      run.cpuPerSecond = wallS > 0 ? (CpuSeconds(RUSAGE_SELF) - cpuAtStart) / wallS : 0;
    }
    log = capture.Stop();
    vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_W;
  }
  run.lateGroups = vlm::test::CountOf(log, "sample too late");
  run.droppedAudio = vlm::test::CountOf(log, "audio buffer delayed");
  return run;
}

struct MpvRun {
  bool ok = false;
  double startToFirstMs = -1;
  double playSeconds = -1;
  double shown = -1;
  double drops = -1;
  double displayFps = -1;
  double cpuPerSecond = -1;
  std::vector<double> avsyncMs;
};

// The time in s of mpv's first log line holding `text`, or -1.
double MpvLogTime(const std::string& logPath, const std::string& text) {
  std::ifstream in(logPath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(text) == std::string::npos) continue;
    // "[   0.518][v][cplayer] ..."
    double seconds = -1;
    if (std::sscanf(line.c_str(), "[%lf]", &seconds) == 1) return seconds;
  }
  return -1;
}

MpvRun MpvOnce(const std::string& path, int decoderThreads, int width, int height) {
  vlm_test::TempDir dir("player_app_bench_mpv");
  const std::string logPath = dir / "mpv.log";
  const auto start = Wall::now();
  const double cpuAtStart = CpuSeconds(RUSAGE_CHILDREN);
  const vlm_test::MpvStatus status = vlm_test::RunMpvStatus(
      {"--no-config", "--vo=gpu", "--gpu-api=opengl", "--gpu-context=x11egl", "--hwdec=no",
       "--ao=null", "--vd-lavc-threads=" + std::to_string(decoderThreads),
       "--geometry=" + std::to_string(width) + "x" + std::to_string(height),
       "--log-file=" + logPath, path},
      {"estimated-frame-number", "frame-drop-count", "=avsync", "estimated-display-fps",
       "time-pos/full"});
  const double wallS = std::chrono::duration<double>(Wall::now() - start).count();
  MpvRun run;
  if (status.status != 0 || status.lines.empty()) return run;
  run.cpuPerSecond = wallS > 0 ? (CpuSeconds(RUSAGE_CHILDREN) - cpuAtStart) / wallS : -1;
  for (const std::vector<double>& line : status.lines) {
    if (!std::isnan(line[0]) && !std::isnan(line[1])) {
      run.shown = line[0] + 1 - line[1];
      run.drops = line[1];
    }
    if (!std::isnan(line[2])) run.avsyncMs.push_back(std::fabs(line[2]) * 1000.0);
    if (!std::isnan(line[3])) run.displayFps = line[3];
  }
  const double first = MpvLogTime(logPath, "first video frame after restart shown");
  const double end = MpvLogTime(logPath, "EOF code:");
  if (first < 0 || end <= first || run.shown < 0) return run;
  run.startToFirstMs = first * 1000.0;
  run.playSeconds = end - first;
  run.ok = true;
  return run;
}

struct BenchCase {
  const std::string& (*clip)();
  int width;
  int height;
};

void BM_PlayerContainerBesideMpv(benchmark::State& state, BenchCase bench) {
  if (getenv("DISPLAY") == nullptr || *getenv("DISPLAY") == '\0') {
    return state.SkipWithError("no X server: run under scripts/with-display.sh");
  }
  if (access("/usr/bin/mpv", X_OK) != 0) return state.SkipWithError("mpv is not installed");
  const std::string& path = bench.clip();
  if (path.empty()) return state.SkipWithError("clip");
  App();
  const double load = LoadAverage();
  OurRun ours;
  for (auto _ : state) {
    ours = PlayOnce(path, bench.width, bench.height);
    if (!ours.ok) return state.SkipWithError(ours.error);
    state.SetIterationTime(ours.playSeconds);
  }
  const int threads = AutomaticDecoderThreads();
  const MpvRun mpv = MpvOnce(path, threads, bench.width, bench.height);
  if (!mpv.ok) return state.SkipWithError("mpv did not play the clip");

  const double oursFps = ours.shown / ours.playSeconds;
  const double mpvFps = mpv.shown / mpv.playSeconds;
  const double oursNotShown = kClipFrames - ours.shown;
  const double mpvNotShown = kClipFrames - mpv.shown;
  state.counters["fps"] = oursFps;
  state.counters["mpv_fps"] = mpvFps;
  state.counters["fps_ratio"] = mpvFps > 0 ? oursFps / mpvFps : 0;
  state.counters["not_shown"] = oursNotShown;
  state.counters["mpv_not_shown"] = mpvNotShown;
  state.counters["mpv_frame_drops"] = mpv.drops;
  state.counters["late_groups"] = static_cast<double>(ours.lateGroups);
  state.counters["dropped_audio"] = static_cast<double>(ours.droppedAudio);
  state.counters["av_p95_ms"] = Percentile(ours.avMs, 0.95);
  state.counters["av_samples"] = static_cast<double>(ours.avMs.size());
  state.counters["mpv_avsync_p95_ms"] = Percentile(mpv.avsyncMs, 0.95);
  state.counters["mpv_display_fps"] = mpv.displayFps;
  state.counters["first_frame_ms"] = ours.startToFirstMs;
  state.counters["mpv_first_frame_ms"] = mpv.startToFirstMs;
  // Above 1 when ours shows its first frame sooner.
  state.counters["first_frame_ratio"] =
      ours.startToFirstMs > 0 ? mpv.startToFirstMs / ours.startToFirstMs : 0;
  state.counters["cpu_per_s"] = ours.cpuPerSecond;
  state.counters["mpv_cpu_per_s"] = mpv.cpuPerSecond;
  // Below 1 when ours keeps fewer cores busy.
  state.counters["cpu_ratio"] = mpv.cpuPerSecond > 0 ? ours.cpuPerSecond / mpv.cpuPerSecond : 0;
  state.counters["decoder_threads"] = threads;
  const char* llvmpipeThreads = getenv("LP_NUM_THREADS");
  state.counters["llvmpipe_threads"] = llvmpipeThreads ? std::atof(llvmpipeThreads) : -1;
  state.counters["load_1min"] = load;
}
BENCHMARK_CAPTURE(BM_PlayerContainerBesideMpv, 5760x2880_in_800x600,
                  BenchCase{&BigClip, 800, 600})
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerContainerBesideMpv, 5760x2880_in_1920x1080,
                  BenchCase{&BigClip, 1920, 1080})
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerContainerBesideMpv, 320x240_in_800x600,
                  BenchCase{&SmallClip, 800, 600})
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
