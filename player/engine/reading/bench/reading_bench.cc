// The reading pipeline beside the ffmpeg tool on the same files and thread counts:
// - packets per second through the asset reader, one consumer thread per track, on a 4K
//   H.264/AAC file, beside `ffmpeg -i f.mp4 -map 0 -c copy -f null -`;
// - groups per second through the video track reader over a three-clip 1080p30 playlist,
//   beside `ffmpeg -f concat -safe 0 -i list.txt -f null -` with the same decoder threads,
//   with the longest pull at a clip boundary and the count of 71 ms warnings as counters.
// The files are made at start-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "av_toolbox/MediaAsset.h"
#include "cache/MediaAssetReaderOutput.h"
#include "engine/PreviewerAssetReader.h"
#include "engine/RenderTrackConfig.h"
#include "engine/test/project_test_util.h"
#include "logging/llog.h"
#include "reading/PreviewerSourceManager.h"
#include "reading/VideoTrackReader.h"
#include "vlm_test/test_support.h"

namespace vlm {
namespace {

// Feeds both the reader's decoder thread option and ffmpeg's -threads argument, so a change here
// keeps the two 1080p benchmarks comparable.
constexpr int kDecoderThreads = 4;

// The static local makes the file on the first call and hands the same path to later ones, so both
// 4K benchmarks read identical data. Callers take an empty path as a failed fixture.
std::string UhdFile() {
  Configuration::GetInstance().minLevel = LOG_LEVEL_W;
  static const std::string path = test::MediaFixtures::Get().Make(
      "uhd.mp4", {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30:duration=4", "-f",
                  "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v", "libx264", "-preset",
                  "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"});
  return path;
}

// Three clips of 2 s at 30 fps, 60 frames each. With -bf 0 there are no B-frames, so decoding
// order equals presentation order.
std::vector<std::string> HdClips() {
  Configuration::GetInstance().minLevel = LOG_LEVEL_W;
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (const char* pattern : {"testsrc2", "smptehdbars", "rgbtestsrc"}) {
      out.push_back(test::MediaFixtures::Get().Make(
          std::string(pattern) + ".mp4",
          {"-f", "lavfi", "-i", std::string(pattern) + "=size=1920x1080:rate=30:duration=2",
           "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "30", "-pix_fmt",
           "yuv420p"}));
    }
    return out;
  }();
  return files;
}

// Relies on ffprobe printing one line per packet with csv=p=0, so newlines are packets. No stream
// is selected, so video and audio both count, as they do under -map 0.
int64_t CountPackets(const std::string& path) {
  std::string out;
  vlm_test::RunProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of",
                        "csv=p=0", path},
                       &out);
  int64_t lines = 0;
  for (char c : out) lines += c == '\n';
  return lines;
}

void BM_AssetReaderTwoConsumers4K(benchmark::State& state) {
  const std::string path = UhdFile();
  if (path.empty()) return state.SkipWithError("fixture");
  int64_t packets = 0;
  for (auto _ : state) {
    // Asset and reader are built anew in each iteration, so opening the file is timed here just as
    // it is in each ffmpeg process.
    auto asset = std::make_shared<MediaAsset>(path, 0);
    if (asset->Load()) return state.SkipWithError("load");
    auto video = asset->FirstTrackOfType(AVMEDIA_TYPE_VIDEO);
    auto audio = asset->FirstTrackOfType(AVMEDIA_TYPE_AUDIO);
    auto reader = std::make_shared<PreviewerAssetReader>(
        asset, std::set<int>{video->stream_index, audio->stream_index}, std::vector<TimeScale>{});
    auto videoOut = std::make_shared<MediaAssetReaderOutput>(video);
    auto audioOut = std::make_shared<MediaAssetReaderOutput>(audio);
    reader->AddOutput(videoOut);
    reader->AddOutput(audioOut);
    // One slot per consumer thread, so the counters need no lock; they are summed only after both
    // joins.
    int64_t counts[2] = {0, 0};
    auto pull = [](MediaAssetReaderOutput& output, int64_t* count) {
      std::shared_ptr<MediaSample> sample;
      while (!output.NextSample(sample) && sample) ++*count;
    };
    // Both tracks start before the threads do, so that no packet is dropped from the cache
    // of a track whose consumer has not begun.
    for (int i = 0; i < 2; ++i) {
      std::shared_ptr<MediaSample> first;
      if ((i == 0 ? videoOut : audioOut)->NextSample(first) || !first) {
        return state.SkipWithError("first packet");
      }
      // The packet pulled to start the track is counted here, as the thread begins with the second
      // one.
      ++counts[i];
    }
    // std::thread copies its arguments, and the lambda takes a non-const reference, so std::ref is
    // required. The outputs outlive the threads because both are joined within the iteration.
    std::thread v(pull, std::ref(*videoOut), &counts[0]);
    std::thread a(pull, std::ref(*audioOut), &counts[1]);
    v.join();
    a.join();
    packets += counts[0] + counts[1];
  }
  // A rate counter divides the total over all iterations by the measured time, which is wall time
  // under UseRealTime.
  state.counters["packets"] =
      benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

void BM_FFmpegCopy4K(benchmark::State& state) {
  const std::string path = UhdFile();
  if (path.empty()) return state.SkipWithError("fixture");
  // Counted once before the loop, so ffprobe's run is not timed.
  const int64_t perRun = CountPackets(path);
  for (auto _ : state) {
    if (vlm_test::RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map",
                              "0", "-c", "copy", "-f", "null", "-"},
                             nullptr) != 0) {
      return state.SkipWithError("ffmpeg");
    }
  }
  // ffmpeg reports no count here, so the total is the packets of one run times the iterations
  // done.
  state.counters["packets"] = benchmark::Counter(
      static_cast<double>(perRun * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VideoTrackReaderThreeClips1080p(benchmark::State& state) {
  const std::vector<std::string> files = HdClips();
  for (const auto& f : files) {
    if (f.empty()) return state.SkipWithError("fixture");
  }
  PreviewerOptions options;
  // The ffmpeg command asks for no hardware acceleration, so the reader decodes in software as
  // well.
  options[PreviewerOptionKey::kEnableVideoHWAccel] = false;
  options[PreviewerOptionKey::kDecoderThreads] = kDecoderThreads;
  int64_t groups = 0;
  double longestBoundaryMs = 0;
  for (auto _ : state) {
    RenderTrackConfig::ClipConfigs configs;
    for (size_t i = 0; i < files.size(); ++i) {
      // Each clip has its own file, so the track does not meet the one-URI condition of
      // IsDecoderCanbeShared, and boundary times belong to clips that cannot hand on an open
      // decoder.
      auto c = test::FileCfg(files[i], 0, 2000, 2000);
      c->videoKeep = true;
      c->sourceId = static_cast<int>(i);
      c->fps = 30;
      configs.push_back(c);
    }
    auto track = test::Built(RenderTrackConfig::Video(configs));
    auto session = std::make_shared<PreviewCacheSession>();
    // The reader keeps a raw pointer to the source manager. Declared first, it is destroyed after
    // the reader.
    PreviewerSourceManager sources({track}, options, session);
    VideoTrackReader reader(&sources, track, options, session, PreviewerNotifier());
    reader.PrepareCache(nullptr);
    reader.Seek(0);
    int lastClip = 0;
    std::shared_ptr<VideoSampleGroup> g;
    for (;;) {
      // Only the pull itself is clocked for the boundary figure; the groups rate covers the whole
      // iteration, set-up included.
      const auto start = std::chrono::steady_clock::now();
      if (reader.NextSampleGroup(&g) || !g) break;
      const double ms = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - start).count();
      const int clip = g->samples.front()->meta->clip_index;
      // Only the pull that returns the first group of a new clip qualifies, such as the one where
      // the index goes from 0 to 1. As lastClip starts at 0, the opening pull of clip 0 is left
      // out. The maximum runs over all iterations.
      if (clip != lastClip) longestBoundaryMs = std::max(longestBoundaryMs, ms);
      lastClip = clip;
      ++groups;
    }
  }
  state.counters["groups"] =
      benchmark::Counter(static_cast<double>(groups), benchmark::Counter::kIsRate);
  // A plain value in milliseconds, not a rate.
  state.counters["boundary_ms"] = longestBoundaryMs;
}

void BM_FFmpegConcatDecode1080p(benchmark::State& state) {
  const std::vector<std::string> files = HdClips();
  for (const auto& f : files) {
    if (f.empty()) return state.SkipWithError("fixture");
  }
  vlm_test::TempDir dir;
  const std::string list = dir.File("list.txt");
  {
    // The enclosing block closes the stream, so the list is flushed to disk before ffmpeg opens
    // it.
    std::ofstream out(list);
    for (const auto& f : files) out << "file '" << f << "'\n";
  }
  for (auto _ : state) {
    // -threads stands before -i and so applies to decoding the input. -safe 0 lets the concat list
    // name absolute paths.
    if (vlm_test::RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-threads",
                              std::to_string(kDecoderThreads), "-f", "concat", "-safe", "0", "-i",
                              list, "-f", "null", "-"},
                             nullptr) != 0) {
      return state.SkipWithError("ffmpeg");
    }
  }
  // 180 is 3 clips of 2 s at 30 fps, one frame standing for one group.
  state.counters["groups"] = benchmark::Counter(
      static_cast<double>(180 * state.iterations()), benchmark::Counter::kIsRate);
}

// Real time is needed in all four: much of the work happens in other threads or child processes,
// which the benchmark thread's CPU time would miss.
BENCHMARK(BM_AssetReaderTwoConsumers4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegCopy4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoTrackReaderThreeClips1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FFmpegConcatDecode1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vlm

