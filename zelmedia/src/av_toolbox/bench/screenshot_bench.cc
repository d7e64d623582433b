// ScreenshotAt on a 5.7K HEVC file beside the ffmpeg tool taking the same picture
// (`ffmpeg -threads 1 -ss T -i in.mp4 -frames:v 1 -f null -`), both decoding with one thread.
// The file is encoded at start-up with libx265 ultrafast: 3 s at 30 frames per second, a
// closed GOP of 30 frames, so 1.0 s and 2.0 s are key frames and 1.5 s lies mid-GOP.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "iosource/ffmpeg_util.h"
#include "video_parser.h"
#include "vlm_test/test_support.h"

namespace {

// Runs the ffmpeg tool with `args`; its output goes to /dev/null. True on exit status 0.
bool RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                  "error"};
  all.insert(all.end(), args.begin(), args.end());
  return vlm_test::RunProgram(all) == 0;
}

// The fixture, made once; removed with its folder at exit.
class Fixture {
 public:
  static Fixture& Get() {
    static Fixture instance;
    return instance;
  }
  const std::string& path() const { return path_; }

 private:
  Fixture() {
    if (!dir_.ok()) return;
    const std::string out = dir_.File("in.mp4");
    if (RunTool({"-y", "-f", "lavfi", "-i", "testsrc2=size=5760x2880:rate=30:duration=3",
                 "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                 "keyint=30:min-keyint=30:scenecut=0:bframes=0:open-gop=0:log-level=error",
                 "-tag:v", "hvc1", "-pix_fmt", "yuv420p", out})) {
      path_ = out;
    }
  }
  vlm_test::TempDir dir_{"screenshot_bench"};
  std::string path_;
};

// Seek and decode on an opened parser (the file is probed once).
void BM_ScreenshotAt(benchmark::State& state) {
  const std::string& path = Fixture::Get().path();
  if (path.empty()) return state.SkipWithError("fixture not made");
  vlm::InitFFmpeg();
  vlm::VideoParser parser(path);
  if (!parser.Open()) return state.SkipWithError("open failed");
  for (auto _ : state) {
    std::shared_ptr<AVFrame> frame;
    if (parser.ScreenshotAt(state.range(0), frame) != 0) return state.SkipWithError("failed");
    benchmark::DoNotOptimize(frame.get());
  }
}

// Open, probe, seek and decode each time, as the tool does.
void BM_OpenAndScreenshotAt(benchmark::State& state) {
  const std::string& path = Fixture::Get().path();
  if (path.empty()) return state.SkipWithError("fixture not made");
  vlm::InitFFmpeg();
  for (auto _ : state) {
    vlm::VideoParser parser(path);
    std::shared_ptr<AVFrame> frame;
    if (!parser.Open() || parser.ScreenshotAt(state.range(0), frame) != 0) {
      return state.SkipWithError("failed");
    }
    benchmark::DoNotOptimize(frame.get());
  }
}

void RunToolAt(benchmark::State& state, bool accurate_seek) {
  const std::string& path = Fixture::Get().path();
  if (path.empty()) return state.SkipWithError("fixture not made");
  char at[32];
  std::snprintf(at, sizeof(at), "%.3f", static_cast<double>(state.range(0)) / 1000.0);
  std::vector<std::string> args = {"-threads", "1", "-ss", at};
  // Without accurate seeking the tool, like ScreenshotAt, stops at the key frame.
  if (!accurate_seek) args.push_back("-noaccurate_seek");
  for (const char* a : {"-i", path.c_str(), "-frames:v", "1", "-f", "null", "-"}) {
    args.push_back(a);
  }
  for (auto _ : state) {
    if (!RunTool(args)) return state.SkipWithError("ffmpeg failed");
  }
}

void BM_FFmpegTool(benchmark::State& state) { RunToolAt(state, true); }
void BM_FFmpegToolNoAccurateSeek(benchmark::State& state) { RunToolAt(state, false); }

// Times in milliseconds: a key frame, mid-GOP, the last key frame.
#define SCREENSHOT_TIMES Arg(1000)->Arg(1500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_ScreenshotAt)->SCREENSHOT_TIMES;
BENCHMARK(BM_OpenAndScreenshotAt)->SCREENSHOT_TIMES;
BENCHMARK(BM_FFmpegTool)->SCREENSHOT_TIMES;
BENCHMARK(BM_FFmpegToolNoAccurateSeek)->SCREENSHOT_TIMES;

}  // namespace
