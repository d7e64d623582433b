// Making a 1.8 s stretch of a 3840x1920 H.264 clip into the cutscene cache (decode, MJPEG at
// quality 15 with 4 threads, one file per frame) beside the ffmpeg tool doing the same into JPEG
// files; then playing the stretch back beside the tool decoding those files. Frames per second
// and bytes per frame are the counters to compare. The clips are made at start-up, in both
// ranges (argument 1: full range): the tool expands a limited-range source to full range before
// it encodes, while the cache stores the values as they are, so bytes compare like for like on
// the full-range clip.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cache/ClipFrameCacher.h"
#include "iosource/test/media_test_support.h"
#include "logging/llog.h"

namespace vlm {
namespace {

constexpr double kStartMs = 1000;
constexpr double kLengthMs = 1800;

std::string MakeClip(const std::string& name, const std::string& pixelFormat) {
  Configuration::GetInstance().minLevel = LOG_LEVEL_W;
  return test::MediaFixtures::Get().Make(
      name, {"-f", "lavfi", "-i", "testsrc2=size=3840x1920:rate=30:duration=4", "-c:v", "libx264",
             "-preset", "veryfast", "-g", "30", "-pix_fmt", pixelFormat});
}

const std::string& Clip(bool fullRange) {
  static const std::string made[2] = {MakeClip("clip.mp4", "yuv420p"),
                                      MakeClip("clip_full.mp4", "yuvj420p")};
  return made[fullRange ? 1 : 0];
}

std::unique_ptr<ClipFrameCacher> NewCacher(const std::string& dir, bool fullRange) {
  return std::make_unique<ClipFrameCacher>(
      Clip(fullRange), kStartMs, kStartMs + kLengthMs, false, dir, std::make_shared<Interrupter>(),
      "bench", PreviewerOptions{}, std::vector<TimeScale>{}, IOSourceParam{});
}

int64_t FolderBytes(const std::string& folder, int64_t* files) {
  int64_t bytes = 0;
  *files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.is_regular_file() || e.path().filename() == "database.json") continue;
    bytes += static_cast<int64_t>(e.file_size());
    ++*files;
  }
  return bytes;
}

void BM_MakeStretch(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  if (Clip(full).empty()) return state.SkipWithError("clip");
  int64_t frames = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<vlm_test::TempDir>("cutscene_bench");
    auto cacher = NewCacher(dir->path(), full);
    state.ResumeTiming();
    if (cacher->PrepareCache()) return state.SkipWithError("make");
    state.PauseTiming();
    int64_t files = 0;
    // The header is ours; the payload is what compares with the tool's files.
    bytes += FolderBytes(dir->File("cscache"), &files) - files * 1045;
    frames += files;
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = frames > 0 ? static_cast<double>(bytes) / frames : 0;
}

void BM_FFmpegMjpegStretch(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  if (Clip(full).empty()) return state.SkipWithError("clip");
  int64_t frames = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<vlm_test::TempDir>("cutscene_bench_peer");
    state.ResumeTiming();
    if (!test::RunFFmpeg({"-ss", std::to_string(kStartMs / 1000), "-t",
                          std::to_string(kLengthMs / 1000), "-i", Clip(full), "-c:v", "mjpeg",
                          "-q:v", "15", "-threads", "4", "-f", "image2", dir->File("%d.jpg")},
                         "/dev/null")) {
      return state.SkipWithError("ffmpeg");
    }
    state.PauseTiming();
    int64_t files = 0;
    bytes += FolderBytes(dir->path(), &files);
    frames += files;
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = frames > 0 ? static_cast<double>(bytes) / frames : 0;
}

struct Played {
  vlm_test::TempDir dir{"cutscene_bench_play"};
  std::unique_ptr<ClipFrameCacher> cacher;
  bool ok = false;
  Played() {
    cacher = NewCacher(dir.path(), true);
    ok = !Clip(true).empty() && !cacher->PrepareCache();
    if (!ok) return;
    // The same files as JPEGs for the tool, numbered from 1.
    int n = 1;
    for (const auto& g : cacher->cacheItem()->sampleGroupList) {
      const auto bytes = test::ReadBytes(g.pathList[0]);
      test::WriteBytes(dir.File(std::to_string(n++) + ".jpg"),
                       std::vector<uint8_t>(bytes.begin() + 1045, bytes.end()));
    }
  }
};

Played& Stretch() {
  static Played played;
  return played;
}

void BM_PlayStretch(benchmark::State& state) {
  if (!Stretch().ok) return state.SkipWithError("make");
  ClipFrameCacher& cacher = *Stretch().cacher;
  int64_t frames = 0;
  for (auto _ : state) {
    cacher.ResetState();
    for (;;) {
      std::shared_ptr<MediaSample> frame;
      if (cacher.NextSample(frame)) return state.SkipWithError("play");
      if (!frame) break;
      benchmark::DoNotOptimize(frame->frame_->data[0]);
      ++frames;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_FFmpegDecodeJpegs(benchmark::State& state) {
  if (!Stretch().ok) return state.SkipWithError("make");
  const int64_t count = static_cast<int64_t>(Stretch().cacher->cacheItem()->sampleGroupList.size());
  int64_t frames = 0;
  for (auto _ : state) {
    if (!test::RunFFmpeg({"-f", "image2", "-i", Stretch().dir.File("%d.jpg"), "-f", "null", "-"},
                         "/dev/null")) {
      return state.SkipWithError("ffmpeg");
    }
    frames += count;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MakeStretch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegMjpegStretch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayStretch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegDecodeJpegs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vlm
